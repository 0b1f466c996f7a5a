// The faceplate's live audio: the layer scopes, the segmented level meters with their ballistics, the dynamics
// gain-reduction meter and level matching, fed each frame from the engine's telemetry. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ui/core/editor_hooks.h"
#include "ui/core/telemetry.h"
#include "ui/core/widget.h"

typedef struct _cairo_surface cairo_surface_t;
#include "ui/model/model.h"

namespace kelvo {

class EditorState;

namespace live {

inline constexpr float NO_LEVEL = Ballistics::SILENT;

// Where a meter's peaks come from: the engine's meter pairs (0 Layer 1, 1 Layer 2, 2 dynamics input, 3 dynamics
// output) or the plug-in's output.
struct MeterSource {
    enum class Kind : std::uint8_t { Output = 0, EnginePair = 1 };
    Kind kind = Kind::EnginePair;
    std::uint32_t index = 0;
};

// Per column (left, right), bit i set when segment i from the bottom is lit.
using MeterSegments = std::array<std::uint32_t, 2>;

struct Meter {
    ControlId control = 0;
    MeterSource source;
    Ballistics ballistics;
    MeterSegments lit{};  // what the meter shows; moves only a whole segment at a time
};

// The segments the ballistics light: those below the level, and the held peak's.
MeterSegments lit_segments(const Ballistics& b, const MeterStyle& style = {});
// Where segments `first` to `last` of columns `first_column` to `last_column` of a meter control sit, logical.
Rect segment_span(const Control& meter, int first_column, int last_column, int first, int last,
                  const MeterStyle& style = {});

// The first i in 1..min(n - 1, limit) with samples[i - 1] <= 0 < samples[i].
std::optional<std::size_t> first_rising_cross(std::span<const float> samples, std::size_t limit);

inline constexpr std::size_t SCOPE_SPAN = 1536;    // newest ring samples looked at
inline constexpr std::size_t SCOPE_POINTS = 384;   // every fourth of them
inline constexpr std::size_t SCOPE_SEARCH = 96;    // a quarter of the window holds the trigger

// The shown part of the window: from the first rising crossing in its first quarter, else from the quarter.
std::vector<float> scope_trace(std::span<const float> ring);

// Gain reduction in dB (>= 0): falls at 60 dB/s, jumps up at once.
class GainReduction {
public:
    static constexpr float FALL_DB_PER_S = 60.0f;
    bool update(float reduction_db, double now_ms);
    float shown() const noexcept { return shown_; }
    // What the meter draws: follows `shown` in steps of at least 0.05 dB.
    float drawn() const noexcept { return drawn_; }

private:
    float shown_ = 0.0f;
    float drawn_ = 0.0f;
    std::optional<double> last_ms_;
};

struct LiveState {
    std::vector<Meter> meters;
    GainReduction reduction;
    ControlId reduction_control = 0;
    std::array<ControlId, 2> scope_controls{};
    std::array<std::vector<float>, 2> traces;  // per layer, what its scope shows
    std::uint64_t scope_updates = 0;           // counts reads of new scope samples
    std::vector<float> ring;                   // scratch: the ring's newest SCOPE_SPAN samples
    double now_ms = 0.0;                       // the frame time of the last read
};

// Vertical strips a scope's repaint is split into: within each, a wave crosses only part of the height.
inline constexpr int SCOPE_STRIPS = 2;
// Appends the parts of a scope that change when its trace goes from `before` to `after`.
void scope_damage(const Control& scope, const std::vector<float>& before, const std::vector<float>& after,
                  std::vector<LiveDamage>& damage);

// Reads the telemetry once: scope ring, peaks, meter pairs and engine values, into `live`; appends the parts of the
// controls whose drawing moved. Not `shown`: only the meters and the gain reduction, nothing appended.
void tick(EditorState& state, LiveState& live, double now_ms, bool shown, std::vector<LiveDamage>& damage);

// The meter of a level parameter (Layer Level of either layer, or Volume); none for other parameters.
std::optional<std::size_t> meter_for_level(const LiveState& live, std::uint32_t param);
// Moves a level parameter so its meter would read `target_db`, as one undo step; false without a signal.
bool match_level(EditorState& state, const LiveState& live, std::uint32_t param, float target_db);

// The widgets that draw the live state: a segmented level meter (both channels, with the held peak), a layer's
// scope trace and the gain-reduction bar. `tick` asks for their repaints.
class LevelMeter final : public EditorWidget {
public:
    LevelMeter(std::shared_ptr<const LiveState> live, std::size_t meter) : live_(std::move(live)), meter_(meter) {}
    ~LevelMeter() override;
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;
    void draw(cairo_t* cr, const Control& control, float scale, const ControlDisplay& display) override;

private:
    void paint(const Control& c, const MeterSegments& lit, float scale, double fx, double fy);

    std::shared_ptr<const LiveState> live_;
    std::size_t meter_;
    cairo_surface_t* image_ = nullptr;  // the meter as drawn, at the frame's pixels
    MeterSegments drawn_{};
    float drawn_scale_ = 0.0f;
    double drawn_fx_ = 0.0, drawn_fy_ = 0.0;  // the control's offset within its first pixel
};

class LayerScope final : public EditorWidget {
public:
    LayerScope(std::shared_ptr<const LiveState> live, int layer) : live_(std::move(live)), layer_(layer) {}
    ~LayerScope() override;
    LayerScope(const LayerScope&) = delete;
    LayerScope& operator=(const LayerScope&) = delete;
    void draw(cairo_t* cr, const Control& control, float scale, const ControlDisplay& display) override;

private:
    void paint_trace(const std::vector<float>& trace, int w, int h, float scale);

    std::shared_ptr<const LiveState> live_;
    int layer_;
    cairo_surface_t* image_ = nullptr;  // the drawn trace at the frame's pixels
    int image_w_ = 0, image_h_ = 0;
    std::vector<float> drawn_;          // the trace in `image_`
    std::vector<std::pair<int, int>> columns_;  // per pixel column, the rows written for `drawn_`
    std::vector<float> heights_;                // scratch: each point's height in the image
    std::vector<std::uint32_t> shades_;         // the pixel at each 1/64 pixel of distance from the line
    float shades_scale_ = 0.0f;
};

class GrMeter final : public EditorWidget {
public:
    static constexpr Rgba COLOUR = rgb(217, 112, 27);
    static constexpr float FULL_DB = 20.0f;
    explicit GrMeter(std::shared_ptr<const LiveState> live) : live_(std::move(live)) {}
    void draw(cairo_t* cr, const Control& control, float scale, const ControlDisplay& display) override;

private:
    std::shared_ptr<const LiveState> live_;
};

// Installs the meter sources, the scope and gain-reduction readers, their widgets and level matching.
std::shared_ptr<LiveState> install(EditorState& state);

}  // namespace live
}  // namespace kelvo
