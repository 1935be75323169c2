// Loads an image file the way the batch does (tags through ExifTool, the
// colour profile settled, turned upright) and prints what it got; with an
// output path it also saves it the way the batch does.
//
//   tavrik-load <input> [<output> [<quality>]]

#include "xo/cpu_baseline.h"
#include "xo/file_io.h"
#include "xo/image_freeimage.h"
#include "xo/image_io_stop.h"
#include "xo/image_simple.h"
#include "xo/memory_policy.h"
#include "xo/string_helpers.h"

#include <QGuiApplication>

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    xo::ensure_cpu_baseline();
    xo::keep_large_buffers_for_reuse(); // the program's heap, so timings compare
    if (argc < 2 || argc > 4) {
        std::cerr << "usage: tavrik-load <input> [<output> [<quality>]]" << std::endl;
        return 2;
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Corvelle");
    QCoreApplication::setApplicationName("Tavrik v2");

    const QString input = xo::decode_file_name(argv[1]);
    xo::image_unified<xo::image_freeimage> image(input, false, false, true);
    int result = 0;
    if (!image) {
        std::cout << "not loaded: " << argv[1] << ": " << image.impl.load_outcome().reason << std::endl;
        result = 1;
    } else {
        std::cout << "size: " << image.width() << " x " << image.height() << "\n"
                  << "bytes per pixel: " << image.bytes_per_pixel() << "\n"
                  << "profile: " << xo::get_profile_description(image.impl.icc_profile) << "\n"
                  << "tags: " << image.tags.size() << std::endl;
        if (argc >= 3) {
            const int quality = argc == 4 ? std::atoi(argv[3]) : 60;
            image.convert_to_32_bits();
            const xo::saving_outcome saved = image.save_with_outcome(xo::decode_file_name(argv[2]), "", quality,
                                                                     xo::save_libraries::freeimage, true, true, false);
            if (saved)
                std::cout << "saved: " << argv[2] << std::endl;
            else
                std::cout << "not saved: " << argv[2] << ": " << saved.reason << std::endl;
            result = saved ? 0 : 1;
        }
    }
    xo::shut_down_tag_helper();
    return result;
}
