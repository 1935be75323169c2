#pragma once

#include <QString>

namespace xo {

// Options of a process activity, as the system that has them defines them.
constexpr unsigned long long activity_user_initiated_allowing_idle_system_sleep = 0x00EFFFFFull;
constexpr unsigned long long activity_background = 0xFFull;

// One running activity: what it was begun with.
struct activity_token {
    unsigned long long options = 0;
    QString reason;
};

// Tells the operating system that the process is busy, so it is not put to
// sleep while a job runs. Linux has no such service: the built-in layer only
// makes a token and logs the begin and the end. Tests install their own layer
// to see the calls.
class process_activity {
public:
    virtual ~process_activity() = default;

    // A new token for a running activity; the layer keeps it until end_activity.
    virtual activity_token* begin_activity(unsigned long long options, const QString& reason) = 0;
    // Ends the activity and frees its token.
    virtual void end_activity(activity_token* token) = 0;

    // The layer in use: the built-in one unless another was installed.
    static process_activity& instance();
    // Installs a layer (not owned); null restores the built-in one. Not while
    // activities run.
    static void install(process_activity* layer);
};

} // namespace xo
