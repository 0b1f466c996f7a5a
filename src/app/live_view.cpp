// Live scope, meters and level matching. Main thread.
#include "app/live_view.h"

#include <cairo.h>

#include <algorithm>
#include <bit>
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

// The trace's drawn line: its lit core and the glow around it, logical pixels either side of the line.
constexpr float TRACE_CORE = 0.6f, TRACE_GLOW = 2.8f;
// The trace swings between the scope's middle and this far from its edges.
constexpr float TRACE_MARGIN = 3.0f;
// The shortest trace spans the screen, so the time scale never changes with the trigger point.
constexpr std::size_t TRACE_SPAN = SCOPE_POINTS - SCOPE_SEARCH;

float trace_value(float v) { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }

// A meter's columns and segments, logical.
struct MeterGeometry {
    static constexpr int COLUMNS = 2;
    float inner_w, col_w, seg;
    static constexpr float GAP = 1.0f;
    MeterGeometry(const Control& c, const MeterStyle& style)
        : inner_w(c.width - 2.0f), col_w((inner_w - GAP * (COLUMNS - 1)) / COLUMNS),
          seg((c.height - 2.0f) / static_cast<float>(style.segments)) {}
    float column_x(const Control& c, int ch) const { return c.x + 1.0f + static_cast<float>(ch) * (col_w + GAP); }
    // Top and height of segment i from the bottom.
    std::pair<float, float> segment(const Control& c, const MeterStyle& style, int i) const {
        const float a = 1.0f + static_cast<float>(i) * seg, h = seg * (1.0f - style.gap);
        return {c.y + c.height - a - h, h};
    }
};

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

MeterSegments lit_segments(const Ballistics& b, const MeterStyle& style) {
    MeterSegments lit{};
    if (b.channels() == 0) return lit;
    const float step_db = (style.ceiling_db - style.floor_db) / static_cast<float>(style.segments);
    // Segment i spans (floor + i step, floor + (i + 1) step]: the level lights those it passes the bottom of, the
    // held peak the one it falls in.
    const auto above = [&](float db) {  // segments whose bottom lies below db
        const float n = std::ceil((db - style.floor_db) / step_db);
        return !(n > 0.0f) ? 0 : n >= static_cast<float>(style.segments) ? style.segments : static_cast<int>(n);
    };
    const auto bits = [](int n) { return n >= 32 ? ~0u : (1u << n) - 1u; };
    // A mono source shows in both columns, so the meter looks the same before any signal.
    for (std::size_t ch = 0; ch < lit.size(); ++ch) {
        const std::size_t from = std::min(ch, b.channels() - 1);
        lit[ch] = bits(above(b.level_db(from)));
        const float peak = b.peak_db(from);
        const int held = above(peak) - 1;
        if (held >= 0 && peak <= style.ceiling_db) lit[ch] |= 1u << held;
    }
    return lit;
}

Rect segment_span(const Control& meter, int first_column, int last_column, int first, int last,
                  const MeterStyle& style) {
    const MeterGeometry g(meter, style);
    const float left = g.column_x(meter, first_column), right = g.column_x(meter, last_column) + g.col_w;
    const float top = g.segment(meter, style, last).first;
    const auto [low_top, low_h] = g.segment(meter, style, first);
    return {left, top, right - left, low_top + low_h - top};
}

namespace {

// The rows (logical, from the top of a scope `height` high) that points `first` to `last` of a trace cover when
// drawn; none for a trace too short to draw.
std::optional<std::pair<float, float>> trace_rows(const std::vector<float>& trace, float height, std::size_t first,
                                                  std::size_t last) {
    if (trace.size() < 2) return std::nullopt;
    last = std::min(last, std::min(trace.size(), TRACE_SPAN) - 1);
    float lo = 1.0f, hi = -1.0f;
    for (std::size_t i = std::min(first, last); i <= last; ++i) {
        const float v = trace_value(trace[i]);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // A pixel more: the trace's image sits on whole pixels and its rows are rounded outward.
    const float mid = height / 2.0f, half = height / 2.0f - TRACE_MARGIN, reach = TRACE_CORE + TRACE_GLOW + 1.0f;
    return std::pair{std::max(mid - hi * half - reach, 0.0f), std::min(mid - lo * half + reach, height)};
}

bool same_points(const std::vector<float>& a, const std::vector<float>& b, std::size_t first, std::size_t last) {
    if ((a.size() < 2) != (b.size() < 2)) return false;
    last = std::min(last + 1, std::min(a.size(), b.size()));
    if (first >= last) return a.size() == b.size();
    return std::equal(a.begin() + static_cast<std::ptrdiff_t>(first), a.begin() + static_cast<std::ptrdiff_t>(last),
                      b.begin() + static_cast<std::ptrdiff_t>(first));
}

}  // namespace

void scope_damage(const Control& scope, const std::vector<float>& before, const std::vector<float>& after,
                  std::vector<LiveDamage>& damage) {
    const float points_per_x = static_cast<float>(TRACE_SPAN - 1) / scope.width;
    for (int k = 0; k < SCOPE_STRIPS; ++k) {
        const float x0 = scope.width * static_cast<float>(k) / SCOPE_STRIPS;
        const float x1 = scope.width * static_cast<float>(k + 1) / SCOPE_STRIPS;
        // The points drawn in the strip, and a pixel either side for the whole-pixel placement of the image.
        const auto first = static_cast<std::size_t>(std::max(x0 - 1.0f, 0.0f) * points_per_x);
        const auto last = static_cast<std::size_t>(std::ceil((x1 + 1.0f) * points_per_x)) + 1;
        if (same_points(before, after, first, last)) continue;
        const auto was = trace_rows(before, scope.height, first, last);
        const auto now = trace_rows(after, scope.height, first, last);
        if (!was && !now) continue;
        const float top = std::min(was ? was->first : scope.height, now ? now->first : scope.height);
        const float bottom = std::max(was ? was->second : 0.0f, now ? now->second : 0.0f);
        damage.push_back({scope.id, {scope.x + x0, scope.y + top, x1 - x0, bottom - top}});
    }
}

std::vector<float> scope_trace(std::span<const float> ring) {
    std::array<float, SCOPE_POINTS> points{};
    const std::size_t from = ring.size() >= SCOPE_SPAN ? ring.size() - SCOPE_SPAN : 0;
    for (std::size_t i = 0; i < SCOPE_POINTS && from + 4 * i < ring.size(); ++i) points[i] = ring[from + 4 * i];
    const std::size_t start = first_rising_cross(points, SCOPE_SEARCH).value_or(SCOPE_SEARCH);
    return {points.begin() + static_cast<std::ptrdiff_t>(start), points.end()};
}

void tick(EditorState& state, LiveState& live, double now_ms, bool shown, std::vector<LiveDamage>& damage) {
    live.now_ms = now_ms;
    TelemetryReader& telemetry = state.link().telemetry();
    const auto controls = state.layout().controls;
    live.ring.resize(std::min(SCOPE_SPAN, telemetry::RING_SIZE));
    // A hidden editor leaves the ring alone: its newest samples are all a scope shows, read when it is shown again.
    if (shown && telemetry.scope_tail(live.ring)) {
        ++live.scope_updates;
        // The engine fills the ring from the layer whose page is shown; the other scope keeps its last trace.
        const std::uint16_t page = state.shown_page(0);
        if (page < 2) {
            std::vector<float> trace = scope_trace(live.ring);
            if (trace != live.traces[page]) {
                scope_damage(controls[live.scope_controls[page]], live.traces[page], trace, damage);
                live.traces[page] = std::move(trace);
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
        m.ballistics.update(std::span<const float>(peaks.data(), n), now_ms);
        if (!shown) continue;
        const MeterSegments lit = lit_segments(m.ballistics);
        const MeterSegments moved{lit[0] ^ m.lit[0], lit[1] ^ m.lit[1]};
        m.lit = lit;
        if ((moved[0] | moved[1]) == 0) continue;
        // The changed segments of the changed columns.
        const std::uint32_t any = moved[0] | moved[1];
        const int first_column = moved[0] ? 0 : 1, last_column = moved[1] ? 1 : 0;
        damage.push_back({m.control, segment_span(controls[m.control], first_column, last_column,
                                                  std::countr_zero(any), 31 - std::countl_zero(any))});
    }
    const float was = live.reduction.drawn();
    if (live.reduction.update(telemetry.engine_values()[0], now_ms) && shown) {
        // The bar grows down from the top: only the part between the two lengths changes.
        const Control& c = controls[live.reduction_control];
        const auto length = [&](float db) { return std::min(db / GrMeter::FULL_DB, 1.0f) * c.height; };
        const float a = length(was), b = length(live.reduction.drawn());
        damage.push_back({c.id, {c.x, c.y + std::min(a, b), c.width, std::fabs(a - b)}});
    }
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

LevelMeter::~LevelMeter() {
    if (image_) cairo_surface_destroy(image_);
}

// Drawn from an image of the meter kept until a segment changes: the frame then only copies pixels. The image keeps
// the control's offset within its first pixel, so it matches drawing the meter straight into the frame.
void LevelMeter::draw(cairo_t* cr, const Control& c, float scale, const ControlDisplay&) {
    const MeterSegments lit = meter_ < live_->meters.size() ? live_->meters[meter_].lit : MeterSegments{};
    double ox = c.x, oy = c.y;
    cairo_user_to_device(cr, &ox, &oy);
    const double px = std::floor(ox), py = std::floor(oy);
    if (!image_ || lit != drawn_ || scale != drawn_scale_ || ox - px != drawn_fx_ || oy - py != drawn_fy_) {
        paint(c, lit, scale, ox - px, oy - py);
    }
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, image_, px, py);
    cairo_paint(cr);
    cairo_restore(cr);
}

void LevelMeter::paint(const Control& c, const MeterSegments& lit, float scale, double fx, double fy) {
    const int w = static_cast<int>(std::ceil(fx + c.width * scale)), h = static_cast<int>(std::ceil(fy + c.height * scale));
    if (!image_ || cairo_image_surface_get_width(image_) != w || cairo_image_surface_get_height(image_) != h) {
        if (image_) cairo_surface_destroy(image_);
        image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(w, 1), std::max(h, 1));
    }
    drawn_ = lit;
    drawn_scale_ = scale;
    drawn_fx_ = fx;
    drawn_fy_ = fy;
    cairo_t* cr = cairo_create(image_);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_translate(cr, fx, fy);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -c.x, -c.y);
    const MeterStyle style;
    set_source(cr, style.background);
    cairo_rectangle(cr, c.x, c.y, c.width, c.height);
    cairo_fill(cr);
    const MeterGeometry g(c, style);
    const float step_db = (style.ceiling_db - style.floor_db) / static_cast<float>(style.segments);
    // One fill per look (each colour, lit or dark) rather than per segment.
    for (const Rgba hue : {style.green, style.amber, style.red}) {
        for (const bool on : {true, false}) {
            for (int ch = 0; ch < MeterGeometry::COLUMNS; ++ch) {
                for (int i = 0; i < style.segments; ++i) {
                    const float bottom_db = style.floor_db + step_db * static_cast<float>(i);
                    const Rgba col = bottom_db >= 0.0f ? style.red : bottom_db >= -6.0f ? style.amber : style.green;
                    if (col != hue || (lit[static_cast<std::size_t>(ch)] >> i & 1u) != (on ? 1u : 0u)) continue;
                    const auto [top, seg_h] = g.segment(c, style, i);
                    cairo_rectangle(cr, g.column_x(c, ch), top, g.col_w, seg_h);
                }
            }
            set_source(cr, on ? hue : with_alpha(hue, 0.14f));
            cairo_fill(cr);
        }
    }
    cairo_destroy(cr);
    cairo_surface_flush(image_);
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
// a wide antialiased path every frame cost many times more. Only the rows written last time are cleared.
void LayerScope::paint_trace(const std::vector<float>& trace, int w, int h, float scale) {
    if (!image_ || w != image_w_ || h != image_h_) {
        if (image_) cairo_surface_destroy(image_);
        image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);  // cleared
        image_w_ = w;
        image_h_ = h;
        columns_.assign(static_cast<std::size_t>(w), {0, -1});
    }
    drawn_ = trace;
    cairo_surface_flush(image_);
    unsigned char* data = cairo_image_surface_get_data(image_);
    const int stride = cairo_image_surface_get_stride(image_);
    const auto row = [&](int y) { return reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride); };
    const std::size_t n = std::min(trace.size(), TRACE_SPAN);
    const float cy = static_cast<float>(h) / 2.0f, half = static_cast<float>(h) / 2.0f - TRACE_MARGIN * scale;
    heights_.resize(n);
    for (std::size_t i = 0; i < n; ++i) heights_[i] = cy - trace_value(trace[i]) * half;
    const auto y_at = [&](float t) {  // t in points, linear between them
        const auto i = std::min(static_cast<std::size_t>(t), n - 2);
        const float f = std::clamp(t - static_cast<float>(i), 0.0f, 1.0f);
        return heights_[i] + (heights_[i + 1] - heights_[i]) * f;
    };
    const float points_per_col = static_cast<float>(TRACE_SPAN - 1) / static_cast<float>(w);
    const float core = TRACE_CORE * scale, reach = (TRACE_CORE + TRACE_GLOW) * scale;
    constexpr float STEPS = 64.0f;  // per pixel of distance: finer than a channel's 1/255 changes between them
    if (shades_scale_ != scale) {
        shades_scale_ = scale;
        // Channel values are at least zero, so adding a half and truncating rounds them.
        const auto channel = [](float v) { return static_cast<std::uint32_t>(v + 0.5f); };
        shades_.resize(static_cast<std::size_t>(std::ceil(reach * STEPS)) + 1);
        for (std::size_t i = 0; i < shades_.size(); ++i) {
            const float d = static_cast<float>(i) / STEPS;
            const float lit = std::clamp(core + 0.5f - d, 0.0f, 1.0f);
            const float fade = d < reach ? 1.0f - d / reach : 0.0f;
            const float g = 0.45f * fade * fade * (1.0f - lit);
            // Premultiplied: the bright line over its blue glow.
            shades_[i] = channel((lit + g) * 255.0f) << 24 | channel(210.0f * lit + 80.0f * g) << 16 |
                         channel(236.0f * lit + 180.0f * g) << 8 | channel(255.0f * lit + 255.0f * g);
        }
    }
    const std::size_t last_shade = shades_.size() - 1;
    for (int x = 0; x < w; ++x) {
        const float t0 = points_per_col * static_cast<float>(x);
        const float t1 = std::min(t0 + points_per_col, static_cast<float>(n - 1));
        const float a = y_at(t0), b = y_at(t1);
        float lo = std::min(a, b), hi = std::max(a, b);
        for (auto i = static_cast<std::size_t>(std::ceil(t0)); static_cast<float>(i) < t1; ++i) {
            lo = std::min(lo, y_at(static_cast<float>(i)));
            hi = std::max(hi, y_at(static_cast<float>(i)));
        }
        const int y0 = std::max(0, static_cast<int>(std::floor(lo - reach)));
        const int y1 = std::min(h - 1, static_cast<int>(std::ceil(hi + reach)));
        auto& [was0, was1] = columns_[static_cast<std::size_t>(x)];
        for (int y = was0; y <= std::min(was1, y0 - 1); ++y) row(y)[x] = 0;
        for (int y = std::max(was0, y1 + 1); y <= was1; ++y) row(y)[x] = 0;
        was0 = y0;
        was1 = y1;
        // Pixel centres above the span, within it, and below it.
        const int inside = std::clamp(static_cast<int>(std::ceil(lo - 0.5f)), y0, y1 + 1);
        const int below = std::clamp(static_cast<int>(std::floor(hi - 0.5f)) + 1, inside, y1 + 1);
        const auto shade = [&](float d) { return shades_[std::min(static_cast<std::size_t>(d * STEPS + 0.5f), last_shade)]; };
        for (int y = y0; y < inside; ++y) row(y)[x] = shade(lo - (static_cast<float>(y) + 0.5f));
        for (int y = inside; y < below; ++y) row(y)[x] = shades_[0];
        for (int y = below; y <= y1; ++y) row(y)[x] = shade(static_cast<float>(y) + 0.5f - hi);
    }
    cairo_surface_mark_dirty(image_);
}

void GrMeter::draw(cairo_t* cr, const Control& c, float, const ControlDisplay&) {
    const float shown = live_->reduction.drawn();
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
    a.live = [live](EditorState& s, double now, bool shown, std::vector<LiveDamage>& damage) {
        tick(s, *live, now, shown, damage);
    };
    a.match_level = [live](EditorState& s, std::uint32_t param, float value) {
        if (!match_level(s, *live, param, value)) s.hooks().set_status("Play a note to match the level");
    };
    return live;
}

}  // namespace kelvo::live
