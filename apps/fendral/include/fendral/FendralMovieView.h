// The image view of Fendral's window: loads the key image (a still image or a movie's first
// frame) fitted into an output standard without enlarging, holds it as 32-bit ARGB for the
// card, shows a copy, and takes files dropped on it.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>

class QMimeData;

namespace qmh::fendral {

class FendralController;

// The size an image of mw x mh takes in a standard of W x H: never enlarged, aspect kept up to
// truncation. Computed in 64 bits; a result may be 0 in one direction for very thin images.
struct FittedSize {
    uint32_t width;
    uint32_t height;
};
FittedSize fitIntoStandard(uint32_t mw, uint32_t mh, uint32_t standardW, uint32_t standardH);

class FendralMovieView : public QWidget {
public:
    // Drag operations answered to a drag source.
    static constexpr int kDragOperationNone = 0;
    static constexpr int kDragOperationGeneric = 4;

    explicit FendralMovieView(QWidget* parent = nullptr);
    ~FendralMovieView() override;

    void setController(FendralController* controller) { controller_ = controller; }
    void setAcceptDrags(bool accept) { acceptDrags_ = accept; }
    bool acceptDrags() const { return acceptDrags_; }
    bool highlight() const { return highlight_; }

    // Loads the image for the output standard `row`. On failure the image held before stays
    // whole (buffer and copy on screen).
    bool setMovieFile(const QString& path, int row);
    // The buffer (null when none), its width and height.
    void getImageGWorldStorage(void** storage, int* width, int* height) const;
    // The RGBA copy shown on screen.
    const QImage& image() const { return preview_; }

    int draggingEntered(const QMimeData* drag);
    void draggingExited();
    bool prepareForDragOperation();
    bool performDragOperation(const QMimeData* drag);
    void concludeDragOperation() {}

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool highlight_ = false;
    bool acceptDrags_ = true;
    std::unique_ptr<uint8_t[]> frameGWorldStorage_;
    int frameGWorldWidth_ = 0;
    int frameGWorldHeight_ = 0;
    QImage preview_;
    FendralController* controller_ = nullptr;
};

}  // namespace qmh::fendral
