// Live scope, meters and level matching. Main thread.
#include "app/live_view.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "app/faceplate.h"
#include "patch/params.h"
#include "ui/core/editor_state.h"

namespace kelvo::live {
namespace {

constexpr float MOVED_DB = 0.05f;

// Faceplate controls the live view draws.
constexpr ControlId SCOPE_L1 = 10, LAYER_L1 = 11, SCOPE_L2 = 99, LAYER_L2 = 100, MIXER_L1 = 189, MIXER_L2 = 190,
                    DYN_IN = 191, DYN_GR = 192, DYN_OUT = 193, MASTER = 194;

std::uint32_t level_param(int layer) { return static_cast<std::uint32_t>(clap_id_of(layer, ParamId::layer_level)); }
std::uint32_t volume_param() { return static_cast<std::uint32_t>(clap_id_of(0, ParamId::master_volume)); }

}  // namespace

bool GainReduction::update(float reduction_db, double now_ms) {
    const float g = std::isfinite(reduction_db) ? std::fabs(reduction_db) : 0.0f;
    const double dt_s = last_ms_ ? std::max(now_ms - *last_ms_, 0.0) / 1000.0 : 0.0;
    last_ms_ = now_ms;
    if (shown_ > g) shown_ = std::max(shown_ - FALL_DB_PER_S * static_cast<float>(dt_s), g);
    else shown_ = g;
    if (std::fabs(shown_ - drawn_) < MOVED_DB) return false;
    drawn_ = shown_;
    return true;
}

std::optional<std::size_t> first_rising_cross(std::span<const float> samples, std::size_t limit) {
    if (samples.size() < 2) return std::nullopt;
    const std::size_t last = std::min(samples.size() - 1, limit);
    for (std::size_t i = 1; i <= last; ++i) {
        if (samples[i - 1] <= 0.0f && samples[i] > 0.0f) return i;
    }
    return std::nullopt;
}

std::vector<float> scope_trace(std::span<const float> ring) {
    std::array<float, SCOPE_POINTS> points{};
    const std::size_t from = ring.size() >= SCOPE_SPAN ? ring.size() - SCOPE_SPAN : 0;
    for (std::size_t i = 0; i < SCOPE_POINTS && from + 4 * i < ring.size(); ++i) points[i] = ring[from + 4 * i];
    const std::size_t start = first_rising_cross(points, SCOPE_SEARCH).value_or(SCOPE_SEARCH);
    return {points.begin() + static_cast<std::ptrdiff_t>(start), points.end()};
}

void tick(EditorState& state, LiveState& live, double now_ms, std::vector<ControlId>& repaint) {
    live.now_ms = now_ms;
    TelemetryReader& telemetry = state.link().telemetry();
    live.ring.resize(telemetry::RING_SIZE);
    if (telemetry.scope(std::span<float, telemetry::RING_SIZE>(live.ring.data(), telemetry::RING_SIZE))) {
        ++live.scope_updates;
        // The engine fills the ring from the layer whose page is shown; the other scope keeps its last trace.
        const std::uint16_t page = state.shown_page(0);
        if (page < 2) {
            std::vector<float> trace = scope_trace(live.ring);
            if (trace != live.traces[page]) {
                live.traces[page] = std::move(trace);
                repaint.push_back(live.scope_controls[page]);
            }
        }
    }
    // Each source is taken once per frame: taking clears it, and two meters may share one.
    const Peaks out = telemetry.take_peaks();
    std::array<std::optional<std::pair<float, float>>, telemetry::METER_COUNT> pairs;
    for (Meter& m : live.meters) {
        std::array<float, 2> peaks{};
        std::size_t n = 2;
        if (m.source.kind == MeterSource::Kind::Output) {
            peaks = out.peak;
            n = out.channels;
        } else if (m.source.index < pairs.size()) {
            auto& pair = pairs[m.source.index];
            if (!pair) pair = telemetry.take_engine_peaks(m.source.index);
            peaks = {pair->first, pair->second};
        }
        if (m.ballistics.update(std::span<const float>(peaks.data(), n), now_ms)) repaint.push_back(m.control);
    }
    if (live.reduction.update(telemetry.engine_values()[0], now_ms)) repaint.push_back(live.reduction_control);
}

std::optional<std::size_t> meter_for_level(const LiveState& live, std::uint32_t param) {
    std::optional<MeterSource> want;
    if (param == level_param(0)) want = MeterSource{MeterSource::Kind::EnginePair, 0};
    else if (param == level_param(1)) want = MeterSource{MeterSource::Kind::EnginePair, 1};
    else if (param == volume_param()) want = MeterSource{MeterSource::Kind::Output, 0};
    if (!want) return std::nullopt;
    for (std::size_t i = 0; i < live.meters.size(); ++i) {
        if (live.meters[i].source.kind == want->kind && live.meters[i].source.index == want->index) return i;
    }
    return std::nullopt;
}

bool match_level(EditorState& state, const LiveState& live, std::uint32_t param, float target_db) {
    const auto m = meter_for_level(live, param);
    if (!m || !std::isfinite(target_db)) return false;
    const Ballistics& b = live.meters[*m].ballistics;
    float loudest = NO_LEVEL;
    for (std::size_t c = 0; c < b.channels(); ++c) loudest = std::max(loudest, b.peak_db(c));
    if (!std::isfinite(loudest)) return false;
    // Levels are linear gains, so a change of d dB is a factor of 10^(d/20).
    const float gain = state.model().get(param) * std::pow(10.0f, (target_db - loudest) / 20.0f);
    state.edit(param, gain);
    return true;
}

void LevelMeter::draw(cairo_t* cr, const Control& c, float, const ControlDisplay&) {
    const MeterStyle style;
    set_source(cr, style.background);
    cairo_rectangle(cr, c.x, c.y, c.width, c.height);
    cairo_fill(cr);
    if (meter_ >= live_->meters.size()) return;
    const Ballistics& b = live_->meters[meter_].ballistics;
    // Two columns, left and right; a mono source shows in both, so the meter looks the same before any signal.
    constexpr std::size_t columns = 2;
    const float inner_w = c.width - 2.0f, gap = 1.0f;
    const float col_w = (inner_w - gap * static_cast<float>(columns - 1)) / static_cast<float>(columns);
    const float seg = (c.height - 2.0f) / static_cast<float>(style.segments);
    const float step_db = (style.ceiling_db - style.floor_db) / static_cast<float>(style.segments);
    for (std::size_t ch = 0; ch < columns; ++ch) {
        const std::size_t from = std::min(ch, b.channels() - 1);
        const float level = b.channels() > 0 ? b.level_db(from) : Ballistics::SILENT;
        const float peak = b.channels() > 0 ? b.peak_db(from) : Ballistics::SILENT;
        const float x = c.x + 1.0f + static_cast<float>(ch) * (col_w + gap);
        for (int i = 0; i < style.segments; ++i) {
            const float bottom_db = style.floor_db + step_db * static_cast<float>(i);
            const bool held = peak > bottom_db && peak <= bottom_db + step_db;
            const bool lit = level > bottom_db || held;
            Rgba col = bottom_db >= 0.0f ? style.red : bottom_db >= -6.0f ? style.amber : style.green;
            if (!lit) col = with_alpha(col, 0.14f);
            set_source(cr, col);
            const float a = 1.0f + static_cast<float>(i) * seg, h = seg * (1.0f - style.gap);
            cairo_rectangle(cr, x, c.y + c.height - a - h, col_w, h);
            cairo_fill(cr);
        }
    }
}

LayerScope::~LayerScope() {
    if (image_) cairo_surface_destroy(image_);
}

void LayerScope::draw(cairo_t* cr, const Control& c, float scale, const ControlDisplay&) {
    const std::vector<float>& trace = live_->traces[static_cast<std::size_t>(layer_)];
    if (trace.size() < 2) return;
    double ox = c.x, oy = c.y;
    cairo_user_to_device(cr, &ox, &oy);
    const int w = std::max(1, static_cast<int>(std::lround(c.width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(c.height * scale)));
    if (!image_ || w != image_w_ || h != image_h_ || trace != drawn_) paint_trace(trace, w, h, scale);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, image_, std::round(ox), std::round(oy));
    cairo_paint(cr);
    cairo_restore(cr);
}

// The trace with its glow, written pixel by pixel into an image kept until the trace changes: per frame pixel
// column, the span of heights the trace passes there, lit fully within half a pixel and glowing beyond. Stroking
// a wide antialiased path every frame cost many times more.
void LayerScope::paint_trace(const std::vector<float>& trace, int w, int h, float scale) {
    if (!image_ || w != image_w_ || h != image_h_) {
        if (image_) cairo_surface_destroy(image_);
        image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        image_w_ = w;
        image_h_ = h;
    }
    drawn_ = trace;
    cairo_surface_flush(image_);
    unsigned char* data = cairo_image_surface_get_data(image_);
    const int stride = cairo_image_surface_get_stride(image_);
    std::fill(data, data + static_cast<std::ptrdiff_t>(stride) * h, static_cast<unsigned char>(0));
    // The shortest trace spans the screen, so the time scale never changes with the trigger point.
    constexpr std::size_t SPAN = SCOPE_POINTS - SCOPE_SEARCH;
    const std::size_t n = std::min(trace.size(), SPAN);
    const float cy = static_cast<float>(h) / 2.0f, half = static_cast<float>(h) / 2.0f - 3.0f * scale;
    const auto y_at = [&](float t) {  // t in points, linear between them
        const auto i = std::min(static_cast<std::size_t>(t), n - 2);
        const float f = std::clamp(t - static_cast<float>(i), 0.0f, 1.0f);
        float v = trace[i] + (trace[i + 1] - trace[i]) * f;
        v = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        return cy - v * half;
    };
    const float points_per_col = static_cast<float>(SPAN - 1) / static_cast<float>(w);
    const float core = 0.6f * scale, glow = 2.8f * scale;
    for (int x = 0; x < w; ++x) {
        const float t0 = points_per_col * static_cast<float>(x);
        const float t1 = std::min(t0 + points_per_col, static_cast<float>(n - 1));
        float lo = std::min(y_at(t0), y_at(t1)), hi = std::max(y_at(t0), y_at(t1));
        for (auto i = static_cast<std::size_t>(std::ceil(t0)); static_cast<float>(i) < t1; ++i) {
            lo = std::min(lo, y_at(static_cast<float>(i)));
            hi = std::max(hi, y_at(static_cast<float>(i)));
        }
        const int y0 = std::max(0, static_cast<int>(std::floor(lo - core - glow)));
        const int y1 = std::min(h - 1, static_cast<int>(std::ceil(hi + core + glow)));
        for (int y = y0; y <= y1; ++y) {
            const float py = static_cast<float>(y) + 0.5f;
            const float d = std::max({lo - py, py - hi, 0.0f});  // distance from the span
            const float lit = std::clamp(core + 0.5f - d, 0.0f, 1.0f);
            const float g = d < core + glow ? 0.45f * (1.0f - (d / (core + glow))) * (1.0f - (d / (core + glow))) : 0.0f;
            // Premultiplied: the bright line over its blue glow.
            const float a = lit + g * (1.0f - lit);
            const float r = 210.0f * lit + 80.0f * g * (1.0f - lit);
            const float gr = 236.0f * lit + 180.0f * g * (1.0f - lit);
            const float b = 255.0f * lit + 255.0f * g * (1.0f - lit);
            auto* px = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride) + x;
            *px = static_cast<std::uint32_t>(std::lround(a * 255.0f)) << 24 |
                  static_cast<std::uint32_t>(std::lround(r)) << 16 | static_cast<std::uint32_t>(std::lround(gr)) << 8 |
                  static_cast<std::uint32_t>(std::lround(b));
        }
    }
    cairo_surface_mark_dirty(image_);
}

void GrMeter::draw(cairo_t* cr, const Control& c, float, const ControlDisplay&) {
    const float shown = live_->reduction.shown();
    if (!(shown > 0.0f)) return;
    set_source(cr, COLOUR);
    cairo_rectangle(cr, c.x + 1.0f, c.y, c.width - 2.0f, std::min(shown / FULL_DB, 1.0f) * c.height);
    cairo_fill(cr);
}

std::shared_ptr<LiveState> install(EditorState& state) {
    auto live = std::make_shared<LiveState>();
    using K = MeterSource::Kind;
    const std::pair<ControlId, MeterSource> sources[] = {
        {LAYER_L1, {K::EnginePair, 0}}, {LAYER_L2, {K::EnginePair, 1}}, {MIXER_L1, {K::EnginePair, 0}},
        {MIXER_L2, {K::EnginePair, 1}}, {DYN_IN, {K::EnginePair, 2}},   {DYN_OUT, {K::EnginePair, 3}},
        {MASTER, {K::Output, 0}},
    };
    for (const auto& [control, source] : sources) live->meters.push_back({control, source, {}});
    live->reduction_control = DYN_GR;
    live->scope_controls = {SCOPE_L1, SCOPE_L2};
    for (std::size_t m = 0; m < live->meters.size(); ++m) {
        state.hooks().set_widget(live->meters[m].control,
                                 [live, m](EditorState&) { return std::make_unique<LevelMeter>(live, m); });
    }
    for (int layer = 0; layer < 2; ++layer) {
        state.hooks().set_widget(live->scope_controls[static_cast<std::size_t>(layer)],
                                 [live, layer](EditorState&) { return std::make_unique<LayerScope>(live, layer); });
    }
    state.hooks().set_widget(DYN_GR, [live](EditorState&) { return std::make_unique<GrMeter>(live); });
    EditorActions& a = state.hooks().actions;
    a.live = [live](EditorState& s, double now, std::vector<ControlId>& repaint) { tick(s, *live, now, repaint); };
    a.match_level = [live](EditorState& s, std::uint32_t param, float value) {
        if (!match_level(s, *live, param, value)) s.hooks().set_status("Play a note to match the level");
    };
    return live;
}

}  // namespace kelvo::live
