// The engine end of the bridge. Audio thread (or the main thread while the instance is inactive).
#include "bridge/bridge.h"

#include <bit>

namespace kelvo {

EngineEnd::EngineEnd(std::shared_ptr<BridgeBlock> block, std::shared_ptr<SharedWords> telemetry_words)
    : block_(std::move(block)), tap_(std::move(telemetry_words)) {
    mirror_.resize(block_->params);
    for (std::size_t i = 0; i < block_->params; ++i) mirror_[i] = std::bit_cast<float>(block_->editor_words.load(i));
}

float EngineEnd::seed(std::uint32_t index) const noexcept {
    if (block_->loaded.load() != 0) return editor_value(index);  // seq_cst: pairs with UiLink::load
    return mirror_[index];
}

void EngineEnd::publish_host(std::uint32_t index, float value) noexcept {
    mirror_[index] = value;
    block_->host_words.store(index, std::bit_cast<std::uint32_t>(value));
    block_->dirty[index / 64].fetch_or(std::uint64_t{1} << (index % 64));  // seq_cst: after the value word
}

bool EngineEnd::take_loaded() noexcept { return block_->loaded.exchange(0) != 0; }    // pairs with UiLink::load
bool EngineEnd::take_overflow() noexcept { return block_->overflow.exchange(0) != 0; }  // pairs with UiLink::send

float EngineEnd::editor_value(std::uint32_t index) const noexcept {
    return std::bit_cast<float>(block_->editor_words.load(index));
}

}  // namespace kelvo
