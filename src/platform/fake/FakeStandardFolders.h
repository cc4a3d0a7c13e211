/*
 * Answers the application-support and temporary folder queries with the two paths given at
 * construction, unchanged; nothing here creates or checks them.
 */
#pragma once

#include "platform/StandardFolders.h"

namespace quillar {

class FakeStandardFolders final : public StandardFolders {
public:
    FakeStandardFolders(QString support, QString temporary)
        : m_support(std::move(support)), m_temporary(std::move(temporary))
    {
    }
    QString applicationSupport() const override { return m_support; }
    QString temporary() const override { return m_temporary; }

private:
    QString m_support;
    QString m_temporary;
};

} // namespace quillar
