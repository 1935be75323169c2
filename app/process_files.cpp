// The batch: every accepted path becomes a resized JPEG.

#include "mainwindow.h"

#include "compositing.h"

#include "xo/button.h"
#include "xo/fader.h"
#include "xo/freeimage_file_extensions.h"
#include "xo/image_simple.h"
#include "xo/input_dark.h"
#include "xo/string_helpers.h"
#include "xo/timer.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

// The casts truncate toward zero. For example, 4000 x 3000 into 1500 x 1500 gives 1500 x 1125, and
// 3000 x 4000 gives 1125 x 1500.
void fit_into(double w, double h, double max_w, double max_h, int& out_w, int& out_h)
{
    const double aspect = w / h;
    if (aspect > max_w / max_h) {
        out_w = static_cast<int>(max_w);
        out_h = static_cast<int>(max_w / aspect);
    } else {
        out_w = static_cast<int>(aspect * max_h);
        out_h = static_cast<int>(max_h);
    }
}

namespace {

using freeimage_image = xo::image_unified<xo::image_freeimage>;

// Defaults match the default settings; run_batch overwrites them only when the custom radio is
// checked.
struct batch_parameters {
    int box_width = 1500;
    int box_height = 1500;
    double percent = 100.0;
    int quality = 60;
    std::string suffix = "_<size>";
};

// Reads byte 3 of each 4-byte pixel, so the image must already be converted to 32 bits; an image
// with no pixels gives true.
bool all_alpha_zero(const freeimage_image& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.impl.data_row(y);
        for (int x = 0; x < image.width(); ++x)
            if (row[4 * x + 3] != 0)
                return false;
    }
    return true;
}

std::string expand_keywords(std::string suffix, int width, int height, int quality)
{
    std::string size = xo::int_to_string(width);
    size += "x";
    xo::append_decimal(size, height);
    xo::replace_all(suffix, "<size>", size);
    xo::replace_all(suffix, "<quality>", xo::int_to_string(quality));
    xo::replace_all(suffix, "<x>", xo::int_to_string(width));
    xo::replace_all(suffix, "<y>", xo::int_to_string(height));
    xo::replace_all(suffix, "<width>", xo::int_to_string(width));
    xo::replace_all(suffix, "<height>", xo::int_to_string(height));
    xo::replace_all(suffix, "<longedge>", xo::int_to_string(width > height ? width : height));
    return suffix;
}

// Looks for "*." plus the suffix in the normal-image filter; run_batch passes the suffix
// lower-cased.
bool is_normal_image_suffix(const QString& suffix)
{
    return xo::freeimage_file_extensions::filter_normal().contains("*." + suffix);
}

// The same file, whether or not the output exists yet.
bool same_file(const QFileInfo& source, const QString& output)
{
    // canonicalFilePath is empty for a file that does not exist, so canonical paths, which resolve
    // links, are compared only once the output exists; before that, the cleaned absolute paths are
    // compared.
    const QFileInfo out(output);
    if (out.exists())
        return out.canonicalFilePath() == source.canonicalFilePath();
    return QDir::cleanPath(out.absoluteFilePath()) == QDir::cleanPath(source.absoluteFilePath());
}

} // namespace

void MainWindow::run_batch(const std::vector<std::string>& paths)
{
    // The parameters are read from the widgets once, before the loop; with the default radio
    // checked, batch_parameters' defaults stay.
    batch_parameters batch;
    const bool custom = rb_custom->isChecked();
    if (custom) {
        batch.box_width = std::max(1, static_cast<int>(text_as_number(x_edit->text())));
        batch.box_height = std::max(1, static_cast<int>(text_as_number(y_edit->text())));
        batch.percent = std::max(0.1, text_as_number(x_edit->text()));
        batch.quality = static_cast<int>(quality_fader->current_value());
        batch.suffix = suffix_edit->text().toUtf8().toStdString();
    }

    xo::timer batch_timer("", true, 0);
    const int n = static_cast<int>(paths.size());
    counter_label->setText(QString("0/%2").arg(n));
    progress->setMaximum(n);
    progress->setValue(0);
    // Clearing stop before the loop means only a cancel made during this batch can end it.
    stop.exchange(false);
    set_running_state(true);

    bool canceled = false;
    for (int i = 0; i < n; ++i) {
        // Checked before each image, so a cancel lets the current image finish, and the counter
        // shows how many were handled.
        if (stop.load()) {
            counter_label->setText(QString("%1/%2").arg(i).arg(n));
            progress->setMaximum(n);
            progress->setValue(i);
            status_label->setText(tr("Canceled"));
            canceled = true;
            break;
        }
        const std::string& path = paths[static_cast<std::size_t>(i)];
        const QString qpath = QString::fromUtf8(path.c_str());
        const QFileInfo info(qpath);
        // A path that no longer exists writes nothing but still counts toward the progress below.
        if (info.exists()) {
            const QString suffix = info.suffix().toLower();
            if (!is_normal_image_suffix(suffix)) {
                std::cout << "Not loading " << path << " as it's suffix '" << suffix
                          << "' is not in the list of normal images." << std::endl;
                // A skipped image leaves the counter unchanged; it catches up at the next counted
                // image, which sets it to i + 1.
                continue;
            }
            try {
                freeimage_image loaded(qpath, false, false, true);
                const int loaded_bytes_per_pixel = loaded.bytes_per_pixel();
                if (!loaded)
                    continue;

                // Percentage mode is decided per image: the controls stay locked
                // during a batch, but the rule is read where it applies.
                const bool percentage_mode = custom && rb_percent->isChecked();
                const double w = loaded.width();
                const double h = loaded.height();
                // In percentage mode the box is the source scaled by the percentage. For example,
                // 2000 x 1000 at 50% gives a 1000 x 500 box and a 1000 x 500 output.
                const double box_w = percentage_mode ? w * batch.percent / 100.0 : batch.box_width;
                const double box_h = percentage_mode ? h * batch.percent / 100.0 : batch.box_height;
                int target_w = 0, target_h = 0;
                fit_into(w, h, box_w, box_h, target_w, target_h);

                // The alpha decision below uses the byte depth taken before this conversion,
                // because afterwards every kept image has 4 bytes per pixel.
                loaded.convert_to_32_bits();
                if (loaded.bytes_per_pixel() != 4) {
                    std::cout << "Skipping " << path << ": it cannot be converted to 32 bits per pixel." << std::endl;
                    continue;
                }
                // A 32-bit source whose alpha is zero everywhere (the usual
                // 32-bit BMP) is opaque in intent.
                const bool needs_compositing =
                    (loaded_bytes_per_pixel == 4 || loaded_bytes_per_pixel == 8 || loaded_bytes_per_pixel == 16 ||
                     loaded_bytes_per_pixel == 32) &&
                    !(loaded_bytes_per_pixel == 4 && all_alpha_zero(loaded));

                // At its size the loaded image itself becomes the output: no copy
                // of its pixels, profile and colour transforms.
                const bool same_size = loaded.width() == target_w && loaded.height() == target_h;
                // At the same size, loaded is moved from; the detail copy before saving is guarded
                // by !same_size for this reason.
                freeimage_image output =
                    same_size ? std::move(loaded) : loaded.scaled_bilinear(target_w, target_h);
                // Compositing runs on the output, so it touches only the scaled pixels.
                if (needs_compositing)
                    composite_over_white(output);

                std::string folder = info.absolutePath().toUtf8().toStdString();
                // Only beside the source does an empty suffix become "_<size>", so the output
                // cannot take the source's own name there; the change stays for later images.
                if (rb_subfolder->isChecked()) {
                    folder += "/Tavrik";
                } else if (rb_custom_dir->isChecked()) {
                    folder = folder_edit->text().toUtf8().toStdString();
                } else if (batch.suffix.empty()) {
                    batch.suffix = "_<size>";
                }
                // mkpath makes the subfolder or custom folder, and last_dir records it for opening
                // the folder and for the setting saved at the end.
                QDir().mkpath(QString::fromUtf8(folder.c_str()));
                last_dir = QString::fromUtf8(folder.c_str());

                const std::string expanded = expand_keywords(batch.suffix, target_w, target_h, batch.quality);
                const std::string output_path =
                    folder + "/" + info.completeBaseName().toUtf8().toStdString() + expanded + ".jpg";
                const QString output_qpath = QString::fromUtf8(output_path.c_str());
                // The output can still be the source, for example a custom folder that is the
                // source's own folder with an empty suffix.
                if (same_file(info, output_qpath)) {
                    std::cout << "Skipping " << path << ": the output would replace the original." << std::endl;
                    continue;
                }
                // Profile and other details are copied from the source only onto a scaled output;
                // an unscaled output already holds them.
                if (!same_size)
                    output.copy_impl_details(loaded.impl);
                output.save(output_qpath, "", batch.quality, xo::save_libraries::freeimage, true, true, false);
            } catch (const std::exception& e) {
                std::cout << "Skipping " << path << ": " << e.what() << std::endl;
                continue;
            } catch (const std::string& text) {
                std::cout << "Skipping " << path << ": " << text << std::flush;
                continue;
            }
        }

        const int k = i + 1;
        counter_label->setText(QString("%1/%2").arg(k).arg(n));
        progress->setMaximum(n);
        progress->setValue(k);
        // The remaining time extrapolates the mean per counted image. For example, an elapsed 30
        // after 10 of 40 images gives (30 / 10) * 30 = 90, shown as 1m 30s.
        const double elapsed =
            static_cast<double>((xo::timer::now() - batch_timer.start) / 1000) / 1000000.0;
        const int remaining = static_cast<int>((elapsed / k) * (n - k));
        status_label->setText(QString("%1m %2s").arg(remaining / 60).arg(remaining - 60 * (remaining / 60)));
        // Repainting and processing events keep the window drawn and let a click on Cancel be
        // handled before stop is checked again.
        repaint();
        QCoreApplication::processEvents();
    }

    if (!canceled)
        status_label->setText(tr("Done"));
    cancel_button->setText(tr("Cancel"));
    stop.exchange(true);
    set_running_state(false);
    if (open_after->isChecked()) {
        // The custom folder is opened as the field shows it; otherwise the folder the batch last
        // made ready is opened.
        const QString folder = rb_custom_dir->isChecked() ? folder_edit->text() : last_dir;
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
    // last_dir is saved even when no image was written; it then keeps its earlier value.
    QSettings().setValue("dir_last_file", last_dir);
}
