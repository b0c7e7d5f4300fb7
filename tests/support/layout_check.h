// tests/support/layout_check.h -- reads the program's layout log (KEDRO_LAYOUTLOG) and tells
// which texts the operator would see damaged: a text that covers part of another one (a stale
// tail such as "Accepted::", or two texts on top of each other), a text cut by a box filled over
// it, a text across a panel's border, a text off the screen. The log is replayed as the screen
// was drawn: filled boxes clear what they cover, saved areas come back when they are restored.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace layout_check {

struct Box {
    int x1 = 0, y1 = 0, x2 = -1, y2 = -1;    // pixels, inclusive
};

inline bool intersects(const Box& a, const Box& b) {
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}
inline bool contains(const Box& outer, const Box& inner) {
    return outer.x1 <= inner.x1 && inner.x2 <= outer.x2 && outer.y1 <= inner.y1 && inner.y2 <= outer.y2;
}

struct Text {
    Box box;
    std::string text;                         // what is still visible; covered characters blank
    int line;                                 // of the layout log, from 1
    int cw;                                   // pixels per character
    Box cell(size_t i) const {
        return {box.x1 + int(i) * cw, box.y1, box.x1 + int(i) * cw + cw - 1, box.y2};
    }
    bool ink(size_t i) const { return i < text.size() && text[i] != ' '; }
    bool empty() const { return text.find_first_not_of(' ') == std::string::npos; }
    // The box of the visible characters (an empty box when all are blank).
    Box ink_box() const {
        const size_t a = text.find_first_not_of(' '), b = text.find_last_not_of(' ');
        if (a == std::string::npos) return {};
        return {cell(a).x1, box.y1, cell(b).x2, box.y2};
    }
};

struct Frame {
    Box box;
    int seq;                                  // drawing order
    std::vector<Box> hidden;                  // boxes filled over parts of it since
};

struct Saved {
    Box box;
    int seq;
    std::vector<Text> texts;
    std::vector<Frame> frames;
};

struct Replay {
    Box screen{0, 0, 1 << 20, 1 << 20};
    std::vector<Text> texts;
    std::vector<Frame> frames;
    std::vector<Saved> saved;
    std::vector<std::string> defects;
    std::set<int> reported;                   // log lines of texts already reported
    int seq = 0;

    void report(const Text& t, const std::string& why) {
        if (!reported.insert(t.line).second) return;
        defects.push_back("line " + std::to_string(t.line) + ": \"" + t.text + "\" " + why);
    }

    // True when a saved area made after `seq` holds b: whatever was drawn before is under it.
    bool under_window(const Box& b, int since) const {
        for (const Saved& s : saved)
            if (s.seq > since && contains(s.box, b)) return true;
        return false;
    }

    // A frame's lines pass through the box where they are still visible (the box is neither
    // inside the frame's interior nor wholly outside the frame, and a part of a line it meets was
    // not filled over since).
    static bool crosses(const Frame& f, const Box& b) {
        const Box& frame = f.box;
        if (!intersects(frame, b)) return false;
        const Box interior{frame.x1 + 1, frame.y1 + 1, frame.x2 - 1, frame.y2 - 1};
        if (contains(interior, b)) return false;
        const Box edges[4] = {{frame.x1, frame.y1, frame.x2, frame.y1}, {frame.x1, frame.y2, frame.x2, frame.y2},
                              {frame.x1, frame.y1, frame.x1, frame.y2}, {frame.x2, frame.y1, frame.x2, frame.y2}};
        for (const Box& e : edges) {
            if (!intersects(e, b)) continue;
            const Box part{std::max(e.x1, b.x1), std::max(e.y1, b.y1), std::min(e.x2, b.x2), std::min(e.y2, b.y2)};
            bool gone = false;
            for (const Box& h : f.hidden) gone = gone || contains(h, part);
            if (!gone) return true;
        }
        return false;
    }

    void on_text(const Text& in) {
        Text t = in;
        seq++;
        if (!contains(screen, t.box)) report(t, "runs off the screen");
        for (const Frame& f : frames)
            if (crosses(f, t.box) && !under_window(t.box, f.seq)) report(t, "crosses a panel border");
        bool merged = false;
        for (Text& o : texts) {
            if (!intersects(o.box, t.box)) continue;
            bool covered = false, cut = false, left = false;
            for (size_t i = 0; i < o.text.size(); i++) {
                if (!o.ink(i)) continue;
                const Box c = o.cell(i);
                if (!intersects(c, t.box)) left = true;
                else if (contains(t.box, c)) covered = true;
                else cut = true;
            }
            if (!covered && !cut) continue;
            const bool same_row = o.box.y1 == t.box.y1 && o.box.y2 == t.box.y2 && o.cw == t.cw &&
                                  (t.box.x1 - o.box.x1) % std::max(1, o.cw) == 0;
            if (cut) {
                report(t, "overlaps \"" + o.text + "\" (line " + std::to_string(o.line) + ")");
            } else if (left && same_row && t.box.x1 > o.box.x1 && t.box.x2 <= o.box.x2) {
                // A field rewritten inside its line: the line takes the new characters.
                const size_t at = size_t((t.box.x1 - o.box.x1) / o.cw);
                o.text.replace(at, t.text.size(), t.text);
                merged = true;
                continue;
            } else if (left) {
                std::string seen = o.text;
                if (same_row) {
                    const size_t at = size_t((t.box.x1 - o.box.x1) / o.cw);
                    seen = t.text + (at + t.text.size() < seen.size() ? seen.substr(at + t.text.size()) : "");
                }
                report(t, "leaves part of \"" + o.text + "\" (line " + std::to_string(o.line) +
                              ") beside it: the screen reads \"" + seen + "\"");
            }
            for (size_t i = 0; i < o.text.size(); i++)
                if (intersects(o.cell(i), t.box)) o.text[i] = ' ';
        }
        std::erase_if(texts, [](const Text& o) { return o.empty(); });
        if (!merged) texts.push_back(t);
    }

    void on_fill(const Box& b) {
        seq++;
        // A box one or two pixels thin is a cut mark, a cursor or a line: no panel.
        const bool thin = b.x2 - b.x1 < 2 || b.y2 - b.y1 < 2;
        const bool in_window = under_window(b, -1);
        for (Text& o : texts) {
            if (!intersects(o.box, b)) continue;
            const Box ink = o.ink_box();
            if (!contains(b, ink) && intersects(ink, b) && !thin && !in_window)
                report(o, "is cut by a box filled over part of it");
            for (size_t i = 0; i < o.text.size(); i++)
                if (intersects(o.cell(i), b)) o.text[i] = ' ';
        }
        std::erase_if(texts, [](const Text& o) { return o.empty(); });
        std::erase_if(frames, [&](const Frame& f) { return contains(b, f.box); });
        for (Frame& f : frames)
            if (intersects(f.box, b)) f.hidden.push_back(b);
    }

    void on_frame(const Box& b) {
        seq++;
        const Frame f{b, seq, {}};
        for (const Text& o : texts)
            if (!o.empty() && crosses(f, o.ink_box()) && !under_window(o.box, -1))
                report(o, "has a panel border drawn across it");
        frames.push_back(f);
    }

    void on_save(const Box& b) {
        seq++;
        saved.push_back({b, seq, texts, frames});
    }

    void on_restore(const Box& b) {
        seq++;
        if (saved.empty()) return;
        Saved s = std::move(saved.back());
        saved.pop_back();
        std::erase_if(texts, [&](const Text& o) { return intersects(o.box, b); });
        std::erase_if(frames, [&](const Frame& f) { return intersects(f.box, b); });
        for (const Text& o : s.texts)
            if (intersects(o.box, b)) texts.push_back(o);
        for (const Frame& f : s.frames)
            if (intersects(f.box, b)) frames.push_back(f);
    }
};

// The damaged texts of a layout log, one line each ("line N: "text" ..."); empty when the screen
// read cleanly throughout.
inline std::vector<std::string> defects(std::istream& log) {
    Replay r;
    int n = 0;
    for (std::string line; std::getline(log, line);) {
        n++;
        std::istringstream ls(line);
        std::string kind, f[4];
        if (!std::getline(ls, kind, '\t')) continue;
        bool ok = true;
        for (std::string& s : f) ok = ok && static_cast<bool>(std::getline(ls, s, '\t'));
        if (!ok) continue;
        const Box b{std::atoi(f[0].c_str()), std::atoi(f[1].c_str()), std::atoi(f[2].c_str()),
                    std::atoi(f[3].c_str())};
        if (kind == "text") {
            std::string text;
            std::getline(ls, text);
            if (text.empty()) continue;
            const int cw = std::max(1, (b.x2 - b.x1 + 1) / int(text.size()));
            r.on_text({b, text, n, cw});
        } else if (kind == "fill") {
            r.on_fill(b);
        } else if (kind == "frame") {
            r.on_frame(b);
        } else if (kind == "save") {
            r.on_save(b);
        } else if (kind == "restore") {
            r.on_restore(b);
        } else if (kind == "screen") {
            // A new canvas: nothing of the old one is on it.
            Replay fresh;
            fresh.defects = std::move(r.defects);
            fresh.screen = b;
            r = std::move(fresh);
        }
    }
    return r.defects;
}

inline std::vector<std::string> defects_of_text(const std::string& log) {
    std::istringstream in(log);
    return defects(in);
}

}  // namespace layout_check
