/*
 * Gives the built-in activity layer, which only makes a token and logs the begin and the end with
 * qDebug, and lets instance() return an installed layer whenever one is set.
 */
#include "xo/process_activity.h"

#include <QDebug>

namespace xo {

namespace {

class logged_activity : public process_activity {
public:
    activity_token* begin_activity(unsigned long long options, const QString& reason) override
    {
        qDebug("xo::process_activity: begin activity 0x%llX: %s", options, qUtf8Printable(reason));
        return new activity_token{options, reason};
    }

    void end_activity(activity_token* token) override
    {
        // A null token is ignored: nothing is logged and nothing is deleted.
        if (!token)
            return;
        qDebug("xo::process_activity: end activity 0x%llX: %s", token->options, qUtf8Printable(token->reason));
        delete token;
    }
};

logged_activity built_in;
process_activity* installed = nullptr;

} // namespace

process_activity& process_activity::instance()
{
    return installed ? *installed : built_in;
}

void process_activity::install(process_activity* layer)
{
    installed = layer;
}

} // namespace xo
