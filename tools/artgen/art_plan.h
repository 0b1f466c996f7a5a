// The faceplate's printed art as data: panels, texts, wells, button faces, icons and scales, placed from the
// control table so that every printed thing lines up with its control. Build-time tool, single thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ui/model/layout.h"

namespace kelvo::artgen {

struct Box {
    float x = 0, y = 0, w = 0, h = 0;  // logical pixels
    float right() const { return x + w; }
    float bottom() const { return y + h; }
};
// True when the interiors overlap; touching edges do not count.
bool intersects(const Box& a, const Box& b);
bool contains(const Box& outer, const Box& inner);
Box box_of(const Control& c);
Box grown(const Box& b, float by);

// Ink extents of a shaped text relative to its pen origin on the baseline (y down), and its advance.
struct TextInk {
    float advance = 0;
    float left = 0, top = 0, right = 0, bottom = 0;
};

class TextMeasure {
public:
    virtual ~TextMeasure() = default;
    // size in logical pixels (the em); tracking in em between letters.
    virtual TextInk measure(std::string_view text, float size, float tracking) const = 0;
};

// The four full-window images: the header over an empty page, then one per page of the "main" group.
enum class ArtPage { Base, Layer1, Layer2, Fx };
inline constexpr std::array<ArtPage, 4> ART_PAGES = {ArtPage::Base, ArtPage::Layer1, ArtPage::Layer2, ArtPage::Fx};
std::string_view art_page_name(ArtPage page);

enum class TextRole {
    Maker,    // the maker line
    Brand,    // the instrument's name
    Tagline,  // what it is
    Title,    // a panel's title
    Label,    // names a control or a group of controls
    Face,     // printed on a button or tab face: lies inside its owner control
    Scale,    // numbers of a meter or screen scale
};

struct PrintedText {
    std::string text;
    TextRole role = TextRole::Label;
    float size = 9;      // logical pixels
    float tracking = 0;  // em
    float x = 0, baseline = 0;
    Box ink;         // where the glyphs land
    int owner = -1;  // Face: the control the text is printed on
};

enum class WellKind { Display, Meter, Scope };
// A recessed dark area a widget draws into.
struct Well {
    Box box;  // the control's rectangle; the bezel lies around it
    WellKind kind = WellKind::Meter;
};

enum class Icon { Sine, Triangle, SawUp, SawDown, Pulse, Square, SampleHold };
struct IconArt {
    Icon icon = Icon::Sine;
    Box box;
    int owner = -1;  // the selector it labels: the icon may reach into its rectangle's corners, not its body
};

// Tick marks printed around a knob over its sweep (270 degrees, gap at the bottom).
struct KnobScale {
    float cx = 0, cy = 0, r_in = 0, r_out = 0;
    int ticks = 11;
};

struct Line {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct Panel {
    Box box;
};

struct PagePlan {
    ArtPage page = ArtPage::Base;
    std::vector<Panel> panels;
    std::vector<Box> buttons;  // printed push-button faces (the action controls)
    std::vector<Box> tabs;     // printed tab faces
    std::vector<Well> wells;
    std::vector<IconArt> icons;
    std::vector<KnobScale> knob_scales;
    std::vector<Line> ticks;      // meter and screen marks
    std::vector<Line> rules;      // thin lines beside panel titles
    std::vector<PrintedText> texts;
};

PagePlan plan_page(ArtPage page, const TextMeasure& measure);

// The controls shown over a page's image: the header's, plus the page's own.
std::vector<const Control*> controls_on(ArtPage page);

// The header band and the page area.
inline constexpr Box HEADER_BOX{0, 0, 1060, 86};
inline constexpr Box PAGE_AREA{10, 88, 1040, 488};

}  // namespace kelvo::artgen
