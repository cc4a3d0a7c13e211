#pragma once

#include <mutex>

#include <QStringList>

#include "platform/ServiceManager.h"

namespace quillar {

// A service manager for tests: answers a settable status, records every call, and fails or succeeds
// registration as told. A successful registration moves the status to `statusAfterRegister`.
class FakeServiceManager final : public ServiceManager {
public:
    Status status(const QString& plistName) override
    {
        std::lock_guard lock(m_mutex);
        statusQueries.append(plistName);
        return currentStatus;
    }

    std::optional<QString> registerDaemon(const QString& plistName, const RootScript& asRoot) override
    {
        std::lock_guard lock(m_mutex);
        registered.append(plistName);
        if (rootScriptOnRegister && asRoot) {
            if (auto failure = asRoot(*rootScriptOnRegister))
                return failure;
        }
        if (registerError)
            return registerError;
        currentStatus = statusAfterRegister;
        return std::nullopt;
    }

    std::optional<QString> unregisterDaemon(const QString& plistName, const RootScript&) override
    {
        std::lock_guard lock(m_mutex);
        unregistered.append(plistName);
        currentStatus = Status::NotRegistered;
        return std::nullopt;
    }

    Status currentStatus = Status::NotRegistered;
    Status statusAfterRegister = Status::Enabled;
    std::optional<QString> registerError;        // set: registration fails with this text
    std::optional<QString> rootScriptOnRegister; // set: registration runs this script as root first
    QStringList statusQueries;
    QStringList registered;
    QStringList unregistered;

private:
    std::mutex m_mutex;
};

} // namespace quillar
