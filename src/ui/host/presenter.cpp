// Shared-memory and plain image presenters. Main thread.
#include "ui/host/presenter.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kelvo {
namespace {

// Depth sent with every image: each 32-bit pixel carries 24 bits of colour, with the top byte
// cleared.
constexpr std::uint8_t DEPTH = 24;

// Copies a rectangle of the frame into a buffer of the frame's size, dropping alpha (0RGB for the server).
// The rectangle is taken by value: a reference could alias the destination, which keeps the loops from vectorising.
void convert(const FrameView& f, std::uint32_t* dst, int dst_stride, const PixelRect r, bool swap) {
    // The rectangle's offsets apply to both source and destination, so dst must reach at least the
    // rectangle's far corner; both presenters pass clipped rectangles.
    for (int y = r.y; y < r.y + r.height; ++y) {
        const std::uint32_t* s = f.pixels + static_cast<std::size_t>(y) * f.stride + r.x;
        std::uint32_t* d = dst + static_cast<std::size_t>(y) * dst_stride + r.x;
        if (swap) {
            // For a most-significant-byte-first server the masked word is byte-reversed:
            // 0xFF112233 becomes 0x00112233, then 0x33221100.
            for (int x = 0; x < r.width; ++x) d[x] = __builtin_bswap32(s[x] & 0x00FFFFFFu);
        } else {
            for (int x = 0; x < r.width; ++x) d[x] = s[x] & 0x00FFFFFFu;
        }
    }
}

// Intersects r with a w×h area and never returns a negative size: {-5,0,10,4} in 8×8 gives
// {0,0,5,4}, and a rectangle fully outside gives zero width or height.
PixelRect clip(const PixelRect& r, int w, int h) {
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.width, w), y1 = std::min(r.y + r.height, h);
    return {x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

// Decides the byte swap for both presenters.
bool server_is_msb(xcb_connection_t* conn) {
    return xcb_get_setup(conn)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
}

// Draws through a SysV segment attached on the server. One batch is in flight at a time, marked by
// busy_ and cleared by the completion event passed to on_event. Damage that arrives meanwhile is
// collected in pending_.
class ShmPresenter final : public Presenter {
public:
    ShmPresenter(xcb_connection_t* conn, xcb_window_t window, std::uint8_t completion)
        : conn_(conn), window_(window), completion_(completion), gc_(xcb_generate_id(conn)),
          swap_(server_is_msb(conn)) {
        xcb_create_gc(conn_, gc_, window_, 0, nullptr);
    }
    ~ShmPresenter() override {
        release();
        xcb_free_gc(conn_, gc_);
    }

    // Any earlier segment is dropped first, so after a failure there is no memory and present
    // returns false until a later resize succeeds. The size is four bytes per pixel: 1060×586
    // needs 2,484,640 bytes.
    bool resize(int width, int height) override {
        release();
        const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return false;
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        seg_ = xcb_generate_id(conn_);
        // The checked request waits for the server's answer, so a server that cannot attach the
        // segment is caught here rather than at the first image.
        xcb_generic_error_t* err = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, seg_, id, 0));
        // Marked for removal now, so the segment goes away with the last detach even if the process dies.
        shmctl(id, IPC_RMID, nullptr);
        if (err) {
            std::free(err);
            shmdt(addr);
            seg_ = 0;
            return false;
        }
        mem_ = static_cast<std::uint32_t*>(addr);
        width_ = width;
        height_ = height;
        // A new segment holds nothing yet, so age_ 0 makes the next present send the whole frame.
        age_ = 0;
        return true;
    }

    // Returns false only without a segment or when the frame's size differs from the segment's.
    // Queuing damage while a batch is in flight still returns true.
    bool present(const FrameView& f, std::span<const PixelRect> rects, bool full) override {
        if (!mem_ || f.width != width_ || f.height != height_) return false;
        // A full frame or a first frame overrides all rectangles. While pending_full_ is set, new
        // rectangles are not recorded.
        if (full || age_ == 0) {
            pending_full_ = true;
        } else if (!pending_full_) {
            for (const PixelRect& r : rects) add_pending(clip(r, width_, height_));
        }
        if (busy_) {
            // The server may still be reading the buffer; a round trip after a long wait frees it for sure.
            if (++busy_calls_ < 30) return true;
            // The reply to GetInputFocus comes only after the server has handled every earlier
            // request, including the pending image copies.
            std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
            busy_ = false;
        }
        if (!pending_full_ && pending_.empty()) return true;
        if (pending_full_) {
            // The whole frame replaces whatever rectangles were queued.
            pending_.assign(1, PixelRect{0, 0, width_, height_});
            pending_full_ = false;
        }
        for (const PixelRect& r : pending_) {
            // The segment has the frame's width as its stride, so each rectangle lands at the same
            // offsets it has in the frame.
            convert(f, mem_, width_, r, swap_);
            // Only the last request asks for a completion event: the buffer is free once it arrives.
            const bool last = &r == &pending_.back();
            // The segment is described as a width_×height_ image; only r is copied, to the same
            // position in the window.
            xcb_shm_put_image(conn_, window_, gc_, static_cast<std::uint16_t>(width_),
                              static_cast<std::uint16_t>(height_), static_cast<std::uint16_t>(r.x),
                              static_cast<std::uint16_t>(r.y), static_cast<std::uint16_t>(r.width),
                              static_cast<std::uint16_t>(r.height), static_cast<std::int16_t>(r.x),
                              static_cast<std::int16_t>(r.y), DEPTH, XCB_IMAGE_FORMAT_Z_PIXMAP, last ? 1 : 0, seg_, 0);
        }
        pending_.clear();
        age_ = 1;
        // Stays busy until the completion event arrives or the wait runs out after 30 calls.
        busy_ = true;
        busy_calls_ = 0;
        xcb_flush(conn_);
        return true;
    }

    bool on_event(const xcb_generic_event_t* e) override {
        // Only the bit the server sets on sent events is masked off. completion_ is the
        // extension's first event number plus XCB_SHM_COMPLETION.
        if ((e->response_type & 0x7F) != completion_) return false;
        busy_ = false;
        return true;
    }
    // Idle means no batch in flight and no damage waiting.
    bool idle() const override { return !busy_ && pending_.empty() && !pending_full_; }
    bool shared_memory() const override { return true; }

private:
    // Skips empty rectangles and ones lying wholly inside an already queued rectangle. Rectangles
    // that merely overlap are both kept, so their shared area is copied twice.
    void add_pending(const PixelRect& r) {
        if (r.width <= 0 || r.height <= 0) return;
        for (const PixelRect& p : pending_) {
            if (r.x >= p.x && r.y >= p.y && r.x + r.width <= p.x + p.width && r.y + r.height <= p.y + p.height) return;
        }
        pending_.push_back(r);
    }
    void release() {
        // The detach is queued before the round trip, so the reply below also means the server has
        // let go of the segment.
        if (seg_) xcb_shm_detach(conn_, seg_);
        if (mem_) {
            // The server must be done with the segment before it is unmapped here.
            std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
            shmdt(mem_);
        }
        seg_ = 0;
        mem_ = nullptr;
        busy_ = false;
        pending_.clear();
    }

    xcb_connection_t* conn_;
    xcb_window_t window_;
    std::uint8_t completion_;
    xcb_gcontext_t gc_;
    bool swap_;
    xcb_shm_seg_t seg_ = 0;
    std::uint32_t* mem_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int age_ = 0;
    bool busy_ = false;
    int busy_calls_ = 0;
    bool pending_full_ = false;
    std::vector<PixelRect> pending_;
};

// Sends the pixels inside the requests themselves. The server keeps no reference to local memory,
// so nothing is ever busy and no events are consumed.
class PutImagePresenter final : public Presenter {
public:
    PutImagePresenter(xcb_connection_t* conn, xcb_window_t window)
        : conn_(conn), window_(window), gc_(xcb_generate_id(conn)), swap_(server_is_msb(conn)) {
        xcb_create_gc(conn_, gc_, window_, 0, nullptr);
        // Request length is counted in 4-byte units and includes the 24-byte request header.
        max_bytes_ = std::max<std::size_t>(static_cast<std::size_t>(xcb_get_maximum_request_length(conn_)) * 4, 4096) - 64;
    }
    ~PutImagePresenter() override { xcb_free_gc(conn_, gc_); }

    // Nothing is allocated on the server, so resizing cannot fail.
    bool resize(int width, int height) override {
        width_ = width;
        height_ = height;
        return true;
    }

    bool present(const FrameView& f, std::span<const PixelRect> rects, bool full) override {
        if (f.width != width_ || f.height != height_) return false;
        const PixelRect whole{0, 0, width_, height_};
        // A full frame sends one frame-sized rectangle and ignores the given rectangles.
        const std::span<const PixelRect> todo = full ? std::span<const PixelRect>(&whole, 1) : rects;
        for (const PixelRect& given : todo) {
            const PixelRect r = clip(given, width_, height_);
            if (r.width <= 0 || r.height <= 0) continue;
            // Splits each rectangle into bands of whole rows that fit the byte budget. Width 1060
            // needs 4,240 bytes a row, and 262,076/4,240 gives 61 rows. A row wider than the
            // budget still goes one row per request.
            const int rows_per_request = std::max<int>(1, static_cast<int>(max_bytes_ / (static_cast<std::size_t>(r.width) * 4)));
            for (int y = r.y; y < r.y + r.height; y += rows_per_request) {
                const PixelRect band{r.x, y, r.width, std::min(rows_per_request, r.y + r.height - y)};
                scratch_.resize(static_cast<std::size_t>(band.width) * band.height);
                // The view starts at the band's corner with the frame's stride, so convert reads a
                // band-sized frame and packs it tightly into scratch_.
                const FrameView src{f.pixels + static_cast<std::size_t>(band.y) * f.stride + band.x, band.width,
                                    band.height, f.stride};
                convert(src, scratch_.data(), band.width, PixelRect{0, 0, band.width, band.height}, swap_);
                xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(band.width),
                              static_cast<std::uint16_t>(band.height), static_cast<std::int16_t>(band.x),
                              static_cast<std::int16_t>(band.y), 0, DEPTH,
                              static_cast<std::uint32_t>(scratch_.size() * 4),
                              reinterpret_cast<const std::uint8_t*>(scratch_.data()));
            }
        }
        // Sends the queued requests to the server before returning.
        xcb_flush(conn_);
        return true;
    }
    bool shared_memory() const override { return false; }

private:
    xcb_connection_t* conn_;
    xcb_window_t window_;
    xcb_gcontext_t gc_;
    bool swap_;
    std::size_t max_bytes_;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> scratch_;
};

}  // namespace

// Falls back to plain images when shared memory is not allowed, the extension is absent, the
// version query fails, or the trial attach fails. A successful 1×1 trial segment remains until the
// first real resize replaces it.
std::unique_ptr<Presenter> Presenter::create(xcb_connection_t* conn, xcb_window_t window, bool allow_shm) {
    if (allow_shm) {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_shm_id);
        if (ext && ext->present) {
            std::unique_ptr<xcb_shm_query_version_reply_t, decltype(&std::free)> version(
                xcb_shm_query_version_reply(conn, xcb_shm_query_version(conn), nullptr), &std::free);
            if (version) {
                auto shm = std::make_unique<ShmPresenter>(conn, window,
                                                          static_cast<std::uint8_t>(ext->first_event + XCB_SHM_COMPLETION));
                // A trial attach tells a local server from a remote one that cannot see our memory.
                if (shm->resize(1, 1)) return shm;
            }
        }
    }
    return std::make_unique<PutImagePresenter>(conn, window);
}

}  // namespace kelvo
