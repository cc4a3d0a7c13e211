/*
 * Returns the bundle path, possibly none, and the info dictionary exactly as the constructor
 * received them; neither changes afterwards.
 */
#pragma once

#include "platform/Bundle.h"

namespace quillar {

class FakeBundle final : public Bundle {
public:
    FakeBundle(std::optional<QString> path, QVariantMap info) : m_path(std::move(path)), m_info(std::move(info)) {}
    std::optional<QString> bundlePath() const override { return m_path; }
    QVariantMap infoDictionary() const override { return m_info; }

private:
    std::optional<QString> m_path;
    QVariantMap m_info;
};

} // namespace quillar
