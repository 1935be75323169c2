#pragma once

#include <QString>

namespace xo {

class process_activity;
struct activity_token;

// Keeps the system from putting the process to sleep while a user-started or
// a background job runs. The two slots are independent; starting a slot that
// already runs does nothing. Activities still running end with the object.
// One thread at a time.
class app_nap_manager {
public:
    app_nap_manager();
    ~app_nap_manager();
    app_nap_manager(const app_nap_manager&) = delete;
    app_nap_manager& operator=(const app_nap_manager&) = delete;

    void start_user(const QString& reason);
    void stop_user();
    void start_background(const QString& reason);
    void stop_background();

private:
    void start(activity_token*& slot, unsigned long long options, const QString& reason);
    void stop(activity_token*& slot);

    process_activity& layer; // the one that began the activities ends them
    activity_token* user_activity = nullptr;
    activity_token* background_activity = nullptr;
};

} // namespace xo
