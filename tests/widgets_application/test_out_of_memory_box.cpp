// The image classes' out-of-memory message as the application shows it: the
// image layer has no widgets, the application object installs the box.

#include "support/capture.h"

#include "xo/application.h"
#include "xo/image_crossbreed.h"
#include "xo/image_qimage_handle.h"

#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace {

using size_list = std::vector<std::pair<int, int>>;

const char* const title = "Out Of Memory while creating an image.";
const char* const text_of_7_by_8 = "There seems to be not enough usable memory.\nYou can work with smaller images or use "
                                   "a 64-bit version of this program to avoid this problem. 7 8";

// The toolkit's application object, made and ended inside a test.
class toolkit_application {
public:
    toolkit_application() : app(argc, argv) {}

private:
    int argc = 1;
    char name[5] = "test";
    char* argv[2] = {name, nullptr};
    xo::application<QWidget> app;
};

// What a box showed.
struct shown_box {
    QString title;
    QString text;
};

// Calls `message` and closes the box it opens as soon as it is up.
template <typename Message>
shown_box box_of(Message message)
{
    shown_box shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = {box->windowTitle(), box->text()};
            box->done(QMessageBox::Ok);
        }
    });
    poll.start(5);
    message();
    return shown;
}

TEST(OutOfMemoryBox, ApplicationObjectShowsBothImageClassesMessagesInABox)
{
    const toolkit_application application;
    const shown_box crossbreed = box_of([] { xo::image_crossbreed::out_of_memory_message(7, 8); });
    EXPECT_EQ(crossbreed.title, title);
    EXPECT_EQ(crossbreed.text, text_of_7_by_8);
    const shown_box handle = box_of([] { xo::qimage_handle::out_of_memory_message(7, 8); });
    EXPECT_EQ(handle.title, title);
    EXPECT_EQ(handle.text, text_of_7_by_8);
}

TEST(OutOfMemoryBox, HandlersInstalledBeforeTheApplicationComeBackAfterIt)
{
    size_list recorded;
    const auto previous =
        xo::image_crossbreed::set_out_of_memory_handler([&](int w, int h) { recorded.emplace_back(w, h); });
    {
        const toolkit_application application;
        box_of([] { xo::image_crossbreed::out_of_memory_message(1, 2); });
    }
    xo::image_crossbreed::out_of_memory_message(3, 4);
    xo::image_crossbreed::set_out_of_memory_handler(previous);
    EXPECT_EQ(recorded, (size_list{{3, 4}}));
}

// A worker thread cannot show a box: the message goes to standard error.
TEST(OutOfMemoryBox, OffTheApplicationsThreadTheLineGoesToStandardError)
{
    const toolkit_application application;
    xo_test::captured_stderr errors;
    std::thread worker([] { xo::image_crossbreed::out_of_memory_message(7, 8); });
    worker.join();
    EXPECT_EQ(errors.text(), std::string(title) + " " + text_of_7_by_8 + "\n");
}

// Without the application object the image layer writes the line itself.
TEST(OutOfMemoryBox, WithoutTheApplicationObjectTheLineGoesToStandardError)
{
    xo_test::captured_stderr errors;
    xo::qimage_handle::out_of_memory_message(7, 8);
    EXPECT_EQ(errors.text(), std::string(title) + " " + text_of_7_by_8 + "\n");
}

} // namespace
