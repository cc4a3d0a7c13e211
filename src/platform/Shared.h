#pragma once

#include <memory>
#include <mutex>

namespace quillar {

// Base of every platform role: one process-wide instance under shared(). The first use builds the
// platform's implementation (Role::makeDefault, defined for every role in linux/PlatformLinux.cpp);
// tests install a fake with setShared() before that, or swap it between cases.
template <typename Role>
class PlatformRole {
public:
    static std::shared_ptr<Role> shared()
    {
        std::lock_guard lock(mutex());
        auto& slot = instance();
        if (!slot)
            slot = Role::makeDefault();
        return slot;
    }

    static void setShared(std::shared_ptr<Role> replacement)
    {
        std::lock_guard lock(mutex());
        instance() = std::move(replacement);
    }

private:
    static std::shared_ptr<Role>& instance()
    {
        static std::shared_ptr<Role> slot;
        return slot;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
};

} // namespace quillar
