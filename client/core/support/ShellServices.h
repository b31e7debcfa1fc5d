#pragma once

#include <QString>

#include <functional>

// What a subsystem may ask of the shell around it.
struct ShellServices
{
    std::function<void(const QString &key)> toastSuccess, toastError; // dictionary keys
    std::function<void(const QString &workspace)> setWorkspace;       // "server" / "friends"
    std::function<QString()> workspace;
    std::function<QString()> currentUserId;
};
