// Standard MIDI File and note list readers, with bounds-checked parsing of untrusted files.
#include "input_events.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "presets/file_io.h"
#include "presets/text.h"

namespace kelvo::render {
namespace {

// Reads the range [begin, end) of a buffer it does not own, so the buffer must outlive the reader.
// Each read checks against end_ and returns false rather than reading past it.
class Bytes {
public:
    Bytes(const std::vector<std::uint8_t>& b, std::size_t begin, std::size_t end) : b_(b), pos_(begin), end_(end) {}
    bool done() const { return pos_ >= end_; }
    std::size_t pos() const { return pos_; }
    bool u8(std::uint8_t& v) {
        if (pos_ >= end_) return false;
        v = b_[pos_++];
        return true;
    }
    bool peek(std::uint8_t& v) const {
        if (pos_ >= end_) return false;
        v = b_[pos_];
        return true;
    }
    // Reads n bytes as a big-endian number; for example, 00 00 01 E0 gives 480.
    bool be(int n, std::uint32_t& v) {
        v = 0;
        for (int k = 0; k < n; ++k) {
            std::uint8_t x;
            if (!u8(x)) return false;
            v = (v << 8) | x;
        }
        return true;
    }
    // Reads a variable-length quantity: seven bits per byte, most significant first, with the top
    // bit set on every byte but the last. For example, 81 00 gives 128 and 7F gives 127. At most
    // four bytes are read, so the value fits in 28 bits.
    bool vlq(std::uint32_t& v) {
        v = 0;
        for (int k = 0; k < 4; ++k) {
            std::uint8_t x;
            if (!u8(x)) return false;
            v = (v << 7) | (x & 0x7F);
            if (!(x & 0x80)) return true;
        }
        return false;  // longer than four bytes: not a valid quantity
    }
    bool skip(std::uint32_t n) {
        // This compares the remaining length rather than pos_ + n, which could overflow when n is
        // a huge size read from the file.
        if (end_ - pos_ < n) return false;
        pos_ += n;
        return true;
    }
    const std::uint8_t* here() const { return b_.data() + pos_; }

private:
    const std::vector<std::uint8_t>& b_;
    std::size_t pos_;
    std::size_t end_;
};

// One decoded event in ticks. order records file order across all tracks, so events at equal ticks
// keep it. tempo_us is microseconds per quarter note; for TimeSig, status and d1 hold the
// numerator and the denominator's power of two.
struct TickEvent {
    std::uint64_t tick;
    std::uint32_t order;
    enum Kind { Channel, Tempo, TimeSig } kind;
    std::uint8_t status, d1, d2;
    std::uint32_t tempo_us;
};

}  // namespace

std::optional<std::string> read_input(const std::string& path, std::vector<std::uint8_t>& into) {
    auto text = read_text_file(path);
    if (!text) return path + ": cannot read the file: " + text.error();
    into.assign(text.value().begin(), text.value().end());
    return std::nullopt;
}

// Takes the last point not after the given time, or a default 120 bpm point at 0 if there is none,
// and advances its beats at its bpm. For example, a point at 2 s on beat 4 at 90 bpm gives beat
// 5.5 at 3 s. The early break relies on the map being in ascending order.
TempoPoint tempo_at(const std::vector<TempoPoint>& map, double seconds) {
    TempoPoint p;
    for (const TempoPoint& q : map) {
        if (q.seconds > seconds) break;
        p = q;
    }
    p.beats += (seconds - p.seconds) * p.bpm / 60.0;
    p.seconds = seconds;
    return p;
}

std::optional<std::string> read_midi_file(const std::string& path, Input& into) {
    std::vector<std::uint8_t> data;
    if (auto err = read_input(path, data)) return err;
    const auto bad = [&](const std::string& what) { return path + ": not a usable Standard MIDI File (" + what + ")"; };
    Bytes head(data, 0, data.size());
    std::uint32_t magic = 0, len = 0, format = 0, ntracks = 0, division = 0;
    // The header length must be at least 6 to hold format, track count and division; any extra
    // header bytes are skipped.
    if (!head.be(4, magic) || magic != 0x4D546864 || !head.be(4, len) || len < 6) return bad("no MThd header");
    if (!head.be(2, format) || !head.be(2, ntracks) || !head.be(2, division) || !head.skip(len - 6)) {
        return bad("short header");
    }
    if (format > 1) return bad("format 2 is not supported");
    if (division == 0) return bad("zero time division");
    double smpte_seconds_per_tick = 0.0;
    // With the top bit set, the high byte is a negative frame rate and the low byte is ticks per
    // frame. For example, 0xE728 has 0xE7, which is -25 as a signed byte, and 0x28 = 40, giving
    // 1/25/40 = 0.001 s per tick; 29 is taken as 29.97 fps.
    if (division & 0x8000) {
        const int fps = -static_cast<std::int8_t>(division >> 8);
        const int per_frame = static_cast<int>(division & 0xFF);
        if (fps <= 0 || per_frame == 0) return bad("invalid SMPTE division");
        smpte_seconds_per_tick = 1.0 / (fps == 29 ? 29.97 : fps) / per_frame;
    }

    std::vector<TickEvent> events;
    std::uint32_t order = 0;
    for (std::uint32_t t = 0; t < ntracks; ++t) {
        std::uint32_t id = 0, size = 0;
        if (!head.be(4, id) || !head.be(4, size)) return bad("missing track " + std::to_string(t + 1));
        const std::size_t begin = head.pos();
        // The whole chunk is skipped on the header reader before its content is parsed, so a size
        // past the end of the file is refused up front.
        if (!head.skip(size)) return bad("track " + std::to_string(t + 1) + " runs past the end of the file");
        if (id != 0x4D54726B) continue;  // unknown chunks are skipped, as the format asks
        Bytes trk(data, begin, begin + size);
        std::uint64_t tick = 0;
        std::uint8_t running = 0;
        while (!trk.done()) {
            std::uint32_t delta = 0;
            if (!trk.vlq(delta)) return bad("bad delta time in track " + std::to_string(t + 1));
            tick += delta;
            std::uint8_t b = 0;
            if (!trk.peek(b)) return bad("event cut off");
            if (b == 0xFF) {
                std::uint8_t type = 0;
                std::uint32_t mlen = 0;
                trk.u8(b);
                if (!trk.u8(type) || !trk.vlq(mlen)) return bad("bad meta event");
                // The pointer is taken before skip so that it marks the meta data. It is read only
                // after skip has shown that mlen bytes are present.
                const std::uint8_t* m = trk.here();
                if (!trk.skip(mlen)) return bad("meta event runs past its track");
                if (type == 0x51 && mlen == 3) {
                    const std::uint32_t us = (m[0] << 16) | (m[1] << 8) | m[2];
                    // A zero tempo is dropped, since turning it into bpm would divide by zero.
                    if (us > 0) events.push_back({tick, order++, TickEvent::Tempo, 0, 0, 0, us});
                } else if (type == 0x58 && mlen >= 2) {
                    events.push_back({tick, order++, TickEvent::TimeSig, m[0], m[1], 0, 0});
                } else if (type == 0x2F) {
                    break;
                }
                // Meta and system exclusive events cancel running status, so a data byte that
                // follows them without a new status is an error.
                running = 0;
                continue;
            }
            if (b == 0xF0 || b == 0xF7) {
                std::uint32_t slen = 0;
                trk.u8(b);
                if (!trk.vlq(slen) || !trk.skip(slen)) return bad("bad system exclusive event");
                running = 0;
                continue;
            }
            // Under running status, a byte without the top bit is the first data byte of another
            // message with the last status, so it is not consumed here.
            std::uint8_t status = running;
            if (b & 0x80) {
                trk.u8(status);
                if (status >= 0xF0) return bad("unexpected system message");
                running = status;
            }
            if (status == 0) return bad("data byte without a status");
            std::uint8_t d1 = 0, d2 = 0;
            const int kind = status & 0xF0;
            if (!trk.u8(d1)) return bad("event cut off");
            // Program change (0xC0) and channel pressure (0xD0) carry one data byte; other channel
            // messages carry two.
            if (kind != 0xC0 && kind != 0xD0 && !trk.u8(d2)) return bad("event cut off");
            if ((d1 | d2) & 0x80) return bad("data byte out of range");
            events.push_back({tick, order++, TickEvent::Channel, status, d1, d2, 0});
        }
    }
    // The stable sort by tick merges the tracks while keeping file order among events at the same
    // tick.
    std::stable_sort(events.begin(), events.end(), [](const TickEvent& a, const TickEvent& b) { return a.tick < b.tick; });

    // Ticks to seconds through the tempo changes in order.
    std::vector<TempoPoint> map;
    double seconds = 0.0, beats = 0.0, sec_per_tick = smpte_seconds_per_tick;
    double bpm = 120.0;
    std::uint16_t num = 4, den = 4;
    // Without SMPTE timing, a tick is a quarter note divided by division, at 0.5 s per quarter for
    // the default 120 bpm; division 480 gives about 1.04 ms per tick.
    if (sec_per_tick == 0.0) sec_per_tick = 0.5 / division;
    std::uint64_t last_tick = 0;
    // Orders continue after the events already in into, so events from an earlier file stay ahead
    // at equal times.
    const std::uint32_t base_order = static_cast<std::uint32_t>(into.events.size());
    for (const TickEvent& e : events) {
        // The time since the previous event uses the tempo in force before this event, so a tempo
        // change affects only later ticks.
        const double dt = static_cast<double>(e.tick - last_tick) * sec_per_tick;
        beats += dt * bpm / 60.0;
        seconds += dt;
        last_tick = e.tick;
        switch (e.kind) {
            case TickEvent::Channel:
                into.events.push_back(TimedEvent{.seconds = seconds, .status = e.status, .data1 = e.d1, .data2 = e.d2,
                                                 .order = base_order + e.order});
                break;
            case TickEvent::Tempo:
                // A tempo of 500000 µs per quarter gives 60e6 / 500000 = 120 bpm. With SMPTE
                // timing, seconds per tick stay fixed and only bpm and beats follow the tempo.
                bpm = 60e6 / e.tempo_us;
                if (smpte_seconds_per_tick == 0.0) sec_per_tick = e.tempo_us / 1e6 / division;
                map.push_back({seconds, beats, bpm, num, den});
                break;
            case TickEvent::TimeSig:
                num = std::max<std::uint16_t>(e.status, 1);
                // The denominator is two to the stored power, capped at 2^15 to fit the field, so
                // a stored 3 gives 8. A zero numerator becomes 1.
                den = static_cast<std::uint16_t>(1u << std::min<int>(e.d1, 15));
                map.push_back({seconds, beats, bpm, num, den});
                break;
        }
    }
    // Only the first file to give a map keeps it; later files append events but leave the map
    // alone.
    if (into.tempo.empty()) into.tempo = std::move(map);
    return std::nullopt;
}

std::optional<std::string> read_note_list(const std::string& path, Input& into) {
    std::vector<std::uint8_t> bytes;
    if (auto err = read_input(path, bytes)) return err;
    std::istringstream f(std::string(bytes.begin(), bytes.end()));
    std::string line;
    int line_no = 0;
    while (std::getline(f, line)) {
        ++line_no;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        const auto bad = [&](const std::string& what) {
            return path + ":" + std::to_string(line_no) + ": " + what + " (see --help for the note list format)";
        };
        const std::string where = path + ":" + std::to_string(line_no);
        if (w.size() < 2) return bad("expected a time and an event");
        double t = 0.0;
        try {
            std::size_t used = 0;
            t = std::stod(w[0], &used);
            if (used != w[0].size()) return bad(cat("'", excerpt(w[0]), "' is not a number"));
        } catch (...) {
            return bad(cat("'", excerpt(w[0]), "' is not a number"));
        }
        // Times are limited to one day in seconds, and NaN and infinities are refused.
        if (!std::isfinite(t) || t < 0.0 || t > 86400.0) return bad("time must be 0 to 86400 seconds");
        TimedEvent e{.seconds = t, .order = static_cast<std::uint32_t>(into.events.size())};
        e.where = where;
        const auto number = [](const std::string& s, double& out) {
            try {
                std::size_t used = 0;
                out = std::stod(s, &used);
                return used == s.size() && std::isfinite(out);
            } catch (...) {
                return false;
            }
        };
        if (w[1] == "set") {
            // The rest of the line: parameter names hold spaces.
            const auto at = line.find("set", line.find(w[0]) + w[0].size()) + 3;
            std::string text = line.substr(at);
            text.erase(0, text.find_first_not_of(" \t"));
            text.erase(text.find_last_not_of(" \t\r") + 1);
            const auto eq = text.rfind('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) return bad("set expects ID_OR_NAME=VALUE");
            e.kind = EventKind::Set;
            e.text = text;
            into.events.push_back(e);
            continue;
        }
        if (w[1] == "defaults") {
            if (w.size() != 2) return bad("defaults takes no values");
            e.kind = EventKind::Defaults;
            into.events.push_back(e);
            continue;
        }
        if (w[1] == "transport") {
            if (w.size() == 3 && w[2] == "stop") {
                e.kind = EventKind::Stop;
                into.events.push_back(e);
                continue;
            }
            if (w.size() < 4 || w.size() > 5 || w[2] != "play") {
                return bad("expected 'transport play BEAT|nobeat [TEMPO]' or 'transport stop'");
            }
            e.kind = EventKind::Play;
            if (w[3] != "nobeat") {
                double beat = 0.0;
                if (!number(w[3], beat) || std::fabs(beat) > 1e7) return bad("BEAT must be a number of quarter notes or 'nobeat'");
                e.beat = beat;
            }
            if (w.size() == 5) {
                double bpm = 0.0;
                if (!number(w[4], bpm) || bpm < 1.0 || bpm > 999.0) return bad("TEMPO must be 1 to 999 bpm");
                e.tempo = bpm;
            }
            into.events.push_back(e);
            continue;
        }
        int channel = 0;
        bool any_channel = false;
        // A trailing ch= word is parsed and removed first, so the event parsing below never sees
        // it.
        if (w.back().rfind("ch=", 0) == 0) {
            if (w.back() == "ch=*") {
                any_channel = true;
            } else {
                try {
                    channel = std::stoi(w.back().substr(3));
                } catch (...) {
                    return bad("bad channel");
                }
                if (channel < 0 || channel > 15) return bad("channel must be 0-15 or *");
            }
            w.pop_back();
        }
        // An off with * and every choke become CLAP note events, with -1 for "all". An off with a
        // numeric key goes on to the MIDI path below.
        if ((w[1] == "off" || w[1] == "choke") && w.size() >= 3 && (w[2] == "*" || w[1] == "choke")) {
            e.kind = w[1] == "off" ? EventKind::NoteOff : EventKind::Choke;
            e.channel = static_cast<std::int16_t>(any_channel ? -1 : channel);
            double v = 0.0;
            if (w[2] == "*") {
                e.key = -1;
            } else if (number(w[2], v) && v >= 0.0 && v <= 127.0 && v == std::floor(v)) {
                e.key = static_cast<std::int16_t>(v);
            } else {
                return bad("KEY must be a whole number 0-127 or *");
            }
            if (w.size() > 4 || (w.size() == 4 && e.kind == EventKind::Choke)) return bad("too many values");
            if (w.size() == 4) {
                if (!number(w[3], v) || v < 0.0 || v > 127.0 || v != std::floor(v)) return bad("values must be whole numbers 0-127");
                e.data2 = static_cast<std::uint8_t>(v);
            }
            into.events.push_back(e);
            continue;
        }
        if (any_channel) return bad("ch=* is only for off and choke");
        std::vector<double> n;
        // n holds every number except the event word, so n[0] is the time again and args counts
        // the values. For example, "0.0 on 60 100" gives n {0, 60, 100} and args 2.
        for (std::size_t k = 0; k < w.size(); ++k) {
            if (k == 1) continue;
            try {
                std::size_t used = 0;
                n.push_back(std::stod(w[k], &used));
                if (used != w[k].size()) return bad(cat("'", excerpt(w[k]), "' is not a number"));
            } catch (...) {
                return bad(cat("'", excerpt(w[k]), "' is not a number"));
            }
        }
        const std::string& kind = w[1];
        const auto byte = [&](double v, std::uint8_t& out) {
            if (!(v >= 0.0 && v <= 127.0) || v != std::floor(v)) return false;
            out = static_cast<std::uint8_t>(v);
            return true;
        };
        const auto ch = static_cast<std::uint8_t>(channel);
        const std::size_t args = n.size() - 1;
        bool ok = true;
        if (kind == "on" && args == 2) {
            e.status = 0x90 | ch;
            // A velocity of 0 is refused, since a MIDI note-on with velocity 0 means note-off.
            ok = byte(n[1], e.data1) && byte(n[2], e.data2) && e.data2 > 0;
        } else if (kind == "off" && (args == 1 || args == 2)) {
            e.status = 0x80 | ch;
            ok = byte(n[1], e.data1) && (args == 1 || byte(n[2], e.data2));
        } else if (kind == "cc" && args == 2) {
            e.status = 0xB0 | ch;
            ok = byte(n[1], e.data1) && byte(n[2], e.data2);
        } else if (kind == "bend" && args == 1) {
            if (!(n[1] >= -1.0 && n[1] <= 1.0)) return bad("bend must be -1 to +1");
            // Maps -1..+1 onto the 14-bit range with 8192 as centre, so -1 gives 0 and +1 gives
            // 16383. For example, 0.5 gives lround(12287.5) = 12288, sent as low seven bits 0 and
            // high seven bits 96.
            const int raw = static_cast<int>(std::lround(8192.0 + n[1] * (n[1] >= 0 ? 8191.0 : 8192.0)));
            e.status = 0xE0 | ch;
            e.data1 = static_cast<std::uint8_t>(raw & 0x7F);
            e.data2 = static_cast<std::uint8_t>(raw >> 7);
        } else if (kind == "pressure" && args == 1) {
            e.status = 0xD0 | ch;
            ok = byte(n[1], e.data1);
        } else if (kind == "pressure" && args == 2) {
            e.status = 0xA0 | ch;
            ok = byte(n[1], e.data1) && byte(n[2], e.data2);
        } else {
            return bad(cat("unknown event '", excerpt(kind), "' or wrong number of values"));
        }
        if (!ok) return bad("values must be whole numbers 0-127 (velocity of 'on' at least 1)");
        into.events.push_back(e);
    }
    return std::nullopt;
}

}  // namespace kelvo::render
