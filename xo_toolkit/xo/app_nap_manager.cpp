/*
 * Each of two token slots is paired with the process-wide activity layer. start asks the layer for
 * a token only when the slot is empty, stop hands the token back and empties the slot, and the
 * destructor stops both slots.
 */
#include "xo/app_nap_manager.h"

#include "xo/process_activity.h"

namespace xo {

app_nap_manager::app_nap_manager() : layer(process_activity::instance()) {}

app_nap_manager::~app_nap_manager()
{
    stop_user();
    stop_background();
}

void app_nap_manager::start_user(const QString& reason)
{
    start(user_activity, activity_user_initiated_allowing_idle_system_sleep, reason);
}

void app_nap_manager::stop_user()
{
    stop(user_activity);
}

void app_nap_manager::start_background(const QString& reason)
{
    start(background_activity, activity_background, reason);
}

void app_nap_manager::stop_background()
{
    stop(background_activity);
}

void app_nap_manager::start(activity_token*& slot, unsigned long long options, const QString& reason)
{
    if (!slot)
        slot = layer.begin_activity(options, reason);
}

void app_nap_manager::stop(activity_token*& slot)
{
    // Stopping an empty slot, or stopping one twice, does nothing.
    if (!slot)
        return;
    layer.end_activity(slot);
    slot = nullptr;
}

} // namespace xo
