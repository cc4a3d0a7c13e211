#pragma once

#include <memory>

namespace quillar {

// What the application shell asks of the update coordinator: start the automatic checks once, check
// on activation when a check is due, and a manual check from the menu. Each returns at once.
class UpdateCommands {
public:
    virtual ~UpdateCommands() = default;
    virtual void startAutomaticChecks() = 0;
    virtual void checkIfDue() = 0;
    virtual void checkManually() = 0;
};

// Stands in while this build has no update coordinator: every command does nothing.
class NoUpdateCommands final : public UpdateCommands {
public:
    void startAutomaticChecks() override {}
    void checkIfDue() override {}
    void checkManually() override {}
};

} // namespace quillar
