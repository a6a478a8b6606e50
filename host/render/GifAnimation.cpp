/*
 * Chains two pipelines: the first draws and reduces pictures, the second encodes each reduced
 * frame against its predecessor, and the adding thread passes results between them and appends the
 * encoded blocks.
 */
#include "host/render/GifAnimation.h"

#include <utility>

namespace quor {

GifAnimation::GifAnimation(int width, int height, double fps, unsigned jobs, std::function<void()> onFrame,
                           std::size_t inFlight)
    : writer_(width, height, fps),
      onFrame_(std::move(onFrame)),
      encoding_(jobs,
                [this](std::string&& blocks) {
                    writer_.addEncoded(blocks);
                    if (onFrame_) onFrame_();
                },
                inFlight),
      drawing_(jobs, [this](Reduced&& frame) {
          // Frames arrive here in order, so each is encoded against the one
          // before it.
          encoding_.submit([this, previous = last_, frame] { return writer_.encode(previous.get(), *frame); });
          // Moved only after the encoding work has captured the previous frame, which is null for
          // the first one.
          last_ = std::move(frame);
      }, inFlight) {}

void GifAnimation::add(Picture picture, std::shared_ptr<const PlotData> data) {
    if (!drawer_) drawer_ = std::make_unique<FrameDrawer>(picture.style);
    drawing_.submit([this, picture = std::move(picture), data = std::move(data)]() mutable -> Reduced {
        picture.data = data.get();
        return std::make_shared<const GifFrame>(GifWriter::reduce(*drawer_->draw(picture)));
    });
}

std::string GifAnimation::finish() {
    // Drawing must finish first, because its deliveries are what submit the remaining encoding
    // work.
    drawing_.finish();
    encoding_.finish();
    last_.reset();
    return writer_.finish();
}

}  // namespace quor
