#pragma once

#include "platform/Bundle.h"

namespace quillar {

// The bundle that encloses /proc/self/exe, read once.
class BundleLinux final : public Bundle {
public:
    BundleLinux();

    std::optional<QString> bundlePath() const override { return m_path; }
    QVariantMap infoDictionary() const override { return m_info; }

private:
    std::optional<QString> m_path;
    QVariantMap m_info;
};

} // namespace quillar
