// The bindings of every control, the reverse parameter map and host-message handling. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ui/model/binding.h"
#include "ui/model/layout.h"
#include "ui/model/model.h"

namespace kelvo {

// A message from the host side: one automated value, or a whole state (index, value) list.
struct HostValue {
    std::uint32_t index = 0;
    float value = 0.0f;
};
struct HostState {
    std::vector<std::pair<std::uint32_t, float>> values;
};
using HostMessage = std::variant<HostValue, HostState>;

class Controller {
public:
    // Checks one binding per control, parameter indices and each `attach`; the error is `control "{id}" {detail}`.
    static std::variant<Controller, std::string> build(const Layout& layout, std::span<const ParamSpec> specs,
                                                      std::vector<std::unique_ptr<Binding>> bindings);

    static void handle_host(Model& model, const HostMessage& message);
    void handle_control(Edit& edit, ControlId control, const ControlEvent& event);

    std::size_t size() const noexcept { return bindings_.size(); }
    Binding& binding(ControlId control);
    const Binding& binding(ControlId control) const;
    // The controls that show or change a parameter.
    std::span<const ControlId> controls_of(std::uint32_t param) const;

private:
    std::vector<std::unique_ptr<Binding>> bindings_;
    std::vector<std::vector<ControlId>> reverse_;
};

}  // namespace kelvo
