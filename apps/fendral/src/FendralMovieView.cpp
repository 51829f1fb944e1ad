/*
 * Turns a file into the picture the card is sent, and shows it. A load opens the first frame, fits
 * its size into the chosen standard, renders ARGB into a new buffer and makes an RGBA copy for the
 * screen; buffer, size and copy are replaced together at the end, so they always agree. A dropped
 * file goes to the controller, which calls back into setMovieFile with the selected standard and
 * then reads the buffer through getImageGWorldStorage.
 */
#include "fendral/FendralMovieView.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <new>

#include "fendral/DisplayModes.h"
#include "fendral/FendralController.h"
#include "media/FirstFrame.h"

namespace qmh::fendral {

namespace {

constexpr int kHighlightLineWidth = 5;

// The file names a drag carries, in order (local files only).
QStringList fileNames(const QMimeData* drag) {
    QStringList names;
    if (drag && drag->hasUrls()) {
        for (const QUrl& url : drag->urls()) {
            if (url.isLocalFile()) {
                names << url.toLocalFile();
            }
        }
    }
    return names;
}

bool offersFileNames(const QMimeData* drag) {
    return drag && drag->hasUrls();
}

}  // namespace

// Tries the full width first and, if the height then overflows, the full height. For 4000 x 3000
// in 1920 x 1080, width gives 1920 x 1440, too tall, so the result is 1440 x 1080. The image's
// sides must not be 0, as both are divisors; setMovieFile checks that before calling.
FittedSize fitIntoStandard(uint32_t mw, uint32_t mh, uint32_t standardW, uint32_t standardH) {
    uint64_t w = mw, h = mh;
    if (mw > standardW || mh > standardH) {
        w = standardW;
        h = uint64_t(standardW) * mh / mw;
        if (h > standardH) {
            w = uint64_t(standardH) * mw / mh;
            h = standardH;
        }
    }
    return {uint32_t(w), uint32_t(h)};
}

FendralMovieView::FendralMovieView(QWidget* parent) : QWidget(parent) {
    setAcceptDrops(true);
    setMinimumSize(240, 160);
}

FendralMovieView::~FendralMovieView() = default;

bool FendralMovieView::setMovieFile(const QString& path, int row) {
    if (row < 0 || row >= kFendralDisplayModeCount) {
        return false;
    }
    const std::unique_ptr<media::FirstFrame> movie = media::FirstFrame::open(path.toStdString());
    if (!movie) {
        return false;
    }
    const uint32_t mw = movie->width(), mh = movie->height();
    if (mw == 0 || mh == 0) {
        return false;
    }
    const FendralDisplayMode& mode = fendralDisplayModes[size_t(row)];
    const FittedSize fit = fitIntoStandard(mw, mh, mode.width, mode.height);
    // A sliver too thin to keep a line in one direction is no picture.
    if (fit.width == 0 || fit.height == 0) {
        return false;
    }
    const size_t rowBytes = size_t(fit.width) * 4;
    // Loaded into a buffer of its own: the image held now stays until this one is drawn.
    std::unique_ptr<uint8_t[]> storage(new (std::nothrow) uint8_t[rowBytes * fit.height]);
    // The nothrow allocation gives null when memory is short, so that ends as a failed load like a
    // failed render.
    if (!storage || !movie->render(fit.width, fit.height, storage.get(), rowBytes)) {
        return false;
    }
    QImage preview(int(fit.width), int(fit.height), QImage::Format_RGBA8888);
    if (preview.isNull()) {
        return false;
    }
    for (uint32_t y = 0; y < fit.height; ++y) {
        const uint8_t* from = storage.get() + y * rowBytes;
        uint8_t* to = preview.scanLine(int(y));
        for (uint32_t x = 0; x < fit.width; ++x) {
            // Alpha moves from the first byte to the last: 255, 10, 20, 30 becomes 10, 20, 30,
            // 255.
            to[x * 4 + 0] = from[x * 4 + 1];
            to[x * 4 + 1] = from[x * 4 + 2];
            to[x * 4 + 2] = from[x * 4 + 3];
            to[x * 4 + 3] = from[x * 4 + 0];
        }
    }
    // Nothing below can fail, so the old picture is given up only here.
    frameGWorldStorage_ = std::move(storage);
    frameGWorldWidth_ = int(fit.width);
    frameGWorldHeight_ = int(fit.height);
    preview_ = std::move(preview);
    update();
    return true;
}

void FendralMovieView::getImageGWorldStorage(void** storage, int* width, int* height) const {
    *storage = frameGWorldStorage_.get();
    *width = frameGWorldWidth_;
    *height = frameGWorldHeight_;
}

int FendralMovieView::draggingEntered(const QMimeData* drag) {
    // Asks only whether there are URLs; whether they are local files is sorted out at the drop.
    if (acceptDrags_ && offersFileNames(drag)) {
        highlight_ = true;
        update();
        return kDragOperationGeneric;
    }
    return kDragOperationNone;
}

void FendralMovieView::draggingExited() {
    highlight_ = false;
    update();
}

bool FendralMovieView::prepareForDragOperation() {
    highlight_ = false;
    update();
    return true;
}

bool FendralMovieView::performDragOperation(const QMimeData* drag) {
    // Drops may have been switched off while the drag was under way.
    if (!acceptDrags_ || !offersFileNames(drag)) {
        return false;
    }
    const QStringList names = fileNames(drag);
    // Only the first local file is loaded. It goes through the controller, not straight to
    // setMovieFile here, so that the path is stored and the output updated.
    if (!names.isEmpty() && controller_) {
        controller_->setMovieFile(names.front());
    }
    return true;
}

void FendralMovieView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!preview_.isNull()) {
        // The size used when the picture is larger than the view in either direction; a smaller
        // one is drawn at its own size, centred.
        const QSize shown = preview_.size().scaled(size(), Qt::KeepAspectRatio);
        const QSize size =
            preview_.width() > width() || preview_.height() > height() ? shown : preview_.size();
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2),
                           size);
        painter.drawImage(target, preview_);
    }
    if (highlight_) {
        painter.setPen(QPen(Qt::gray, kHighlightLineWidth));
        painter.drawRect(rect());
    }
}

void FendralMovieView::dragEnterEvent(QDragEnterEvent* event) {
    if (draggingEntered(event->mimeData()) != kDragOperationNone) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void FendralMovieView::dragLeaveEvent(QDragLeaveEvent*) {
    draggingExited();
}

void FendralMovieView::dropEvent(QDropEvent* event) {
    // Clears the highlight first: Qt sends no leave event after a drop, so it would otherwise stay
    // on.
    prepareForDragOperation();
    if (performDragOperation(event->mimeData())) {
        event->acceptProposedAction();
    }
    concludeDragOperation();
}

}  // namespace qmh::fendral
