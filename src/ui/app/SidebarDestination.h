/*
 * A value naming what the main window's detail area shows, with one factory per kind.
 */
#pragma once

#include "core/model/TaskCategory.h"

namespace quillar {

// What the main window's detail area shows.
struct SidebarDestination {
    enum class Kind {
        Category,
        Dashboard,
        History,
        Settings,
    };

    Kind kind = Kind::Dashboard;
    TaskCategory category = TaskCategory::Storage; // for Kind::Category only

    static SidebarDestination dashboard() { return {Kind::Dashboard}; }
    static SidebarDestination history() { return {Kind::History}; }
    static SidebarDestination settings() { return {Kind::Settings}; }
    static SidebarDestination forCategory(TaskCategory category) { return {Kind::Category, category}; }

    bool operator==(const SidebarDestination& other) const
    {
        // The category counts only for Kind::Category. Two dashboards are therefore equal whatever
        // their unused category field holds, while two category pages must also match on category.
        return kind == other.kind && (kind != Kind::Category || category == other.category);
    }
};

} // namespace quillar
