#pragma once

#include <QString>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace exiftool_test {

// Records every Qt message while it exists (thread-safe).
class message_log {
public:
    message_log();
    ~message_log();
    message_log(const message_log&) = delete;
    message_log& operator=(const message_log&) = delete;

    // Messages of the given level whose text contains `part`.
    int count(QtMsgType type, const QString& part) const;
    std::vector<QString> texts(QtMsgType type) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    mutable std::mutex mutex;
    std::vector<std::pair<QtMsgType, QString>> messages;
    QtMessageHandler previous;
};

// The fake ExifTool of tests/fixtures.
QString fake_script();

// The bridge runs another ExifTool script while this exists and the one it
// finds by searching afterwards, so that the next test of the same process
// gets the real one. The bridge is stopped both times: a script takes effect
// when it starts.
class script_path_override {
public:
    explicit script_path_override(const QString& path);
    ~script_path_override();
    script_path_override(const script_path_override&) = delete;
    script_path_override& operator=(const script_path_override&) = delete;
};

// A small JPEG made by ImageMagick.
std::string make_jpeg(const std::string& path, int width = 16, int height = 8, const char* colour = "red");

// Runs the exiftool command line; returns its standard output (fails the test
// when it does not exit with 0).
std::string exiftool_cli(const std::vector<std::string>& arguments);

// Ids of this process's child processes that run perl.
std::vector<int> perl_children();

} // namespace exiftool_test
