// Pages and layout of the faceplate. Read-only, main thread.
#include "app/faceplate.h"

#include "app/faceplate_art.h"

namespace kelvo {

constinit const Faceplate BASE_FACEPLATE{art::BASE, FACEPLATE_WIDTH, FACEPLATE_HEIGHT};

namespace {
constinit const Faceplate LAYER1_PAGE{art::LAYER1_PAGE, FACEPLATE_WIDTH, FACEPLATE_HEIGHT};
constinit const Faceplate LAYER2_PAGE{art::LAYER2_PAGE, FACEPLATE_WIDTH, FACEPLATE_HEIGHT};
constinit const Faceplate FX_PAGE{art::FX_PAGE, FACEPLATE_WIDTH, FACEPLATE_HEIGHT};
}  // namespace

constinit const std::array<const Faceplate*, 3> PAGE_BACKGROUNDS = {&LAYER1_PAGE, &LAYER2_PAGE, &FX_PAGE};

namespace {
// Page area: the part of the window that changes with the page.
constexpr PageGroup MAIN{"main", PAGE_BACKGROUNDS, 10.0f, 88.0f, 1040.0f, 488.0f};
constinit const std::array<PageGroup, 1> GROUPS = {MAIN};
constinit const Layout LAYOUT{CONTROLS, GROUPS, FACEPLATE_WIDTH, FACEPLATE_HEIGHT, &BASE_FACEPLATE};
}  // namespace

constinit const PageGroup MAIN_GROUP = MAIN;

const Layout& faceplate_layout() noexcept { return LAYOUT; }

}  // namespace kelvo
