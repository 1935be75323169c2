#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace xo {

// Why a request ended without an answer.
enum class exif_error {
    timed_out = 0, // the waiter's time limit ran out
    failed = 1,    // the request was refused, or ExifTool cannot answer it
};

// One ExifTool request. The requesting thread and the worker thread share it
// (std::shared_ptr), so it outlives whichever of them lets go first.
// The worker stores the answer before it marks the response ready.
class exif_response : public QObject {
    Q_OBJECT

public:
    explicit exif_response(int id);
    ~exif_response() override;

    // Worker side.
    void set_data(const QByteArray& answer);
    void mark_ready();
    void mark_error(xo::exif_error e);
    // Fails the request for a reason that belongs to it alone (ExifTool ran
    // out of memory on its file, its answer was too large): the reason is
    // kept for whoever reports the lost tags.
    void fail(const QString& reason);

    // Waiter side.
    bool is_ready() const;
    bool is_aborted() const;
    bool has_failed() const;
    QByteArray get_data() const;
    // Why the request failed, as given to fail(); empty otherwise.
    QString failure_reason() const;
    // Waits up to `milliseconds` for the answer while the calling thread keeps
    // processing its own non-input events. True when the answer is there.
    bool await(int milliseconds);
    void abort();

    const int id;

signals:
    void ready(xo::exif_response* response);
    void error(xo::exif_error error);
    void finished();

private:
    // 1 answered, 0 aborted or failed, -1 still open.
    int outcome_locked() const;
    void wait_for_change(std::chrono::steady_clock::duration limit);

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool ready_flag = false;
    bool aborted = false;
    bool failed = false;
    QByteArray data;
    QString reason;
};

} // namespace xo

Q_DECLARE_METATYPE(xo::exif_error)
