// The plug-in's identity as hosts see it. Constant data.
#pragma once

namespace kelvo {

inline constexpr char PLUGIN_ID[] = "labs.ondrel.kelvo2";
inline constexpr char PLUGIN_NAME[] = "kelvo-2";
inline constexpr char PLUGIN_VENDOR[] = "Ondrel Labs";
inline constexpr char PLUGIN_VERSION[] = "0.1.4";

}  // namespace kelvo
