// The painter: paint operations and interactions, forwarded to ImGui or recorded.
#include "ui/painter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>

#include <imgui_internal.h>

#include "morvel_base/utf8.h"
#include "ui/fonts.h"

namespace ui {

namespace {

using morvel::utf8::char_offset;
using morvel::utf8::count_chars;

ImU32 to_u32(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

Rgba faded(Rgba c) { return with_alpha(c, static_cast<std::uint8_t>(std::lround(c.a * disabled_alpha))); }

// The disabled look: every colour of the operation keeps `disabled_alpha` of its alpha.
void fade(PaintOp& op) {
    std::visit(
        [](auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, RectOp>) {
                if (o.fill) o.fill = faded(*o.fill);
                if (o.stroke) o.stroke = faded(*o.stroke);
            } else if constexpr (std::is_same_v<T, GradientOp>) {
                o.from = faded(o.from);
                o.to = faded(o.to);
            } else if constexpr (std::is_same_v<T, IconOp>) {
                o.tint = faded(o.tint);
            } else {
                o.colour = faded(o.colour);
            }
        },
        op);
}

bool inside(ImVec2 pt, ImVec2 min, ImVec2 max) {
    return pt.x >= min.x && pt.x < max.x && pt.y >= min.y && pt.y < max.y;
}

ImFont* font_for(const Painter& p, Family family, float size) {
    ImFont* f = p.fonts ? pick_font(*p.fonts, family, size) : nullptr;
    return f ? f : ImGui::GetFont();
}

// Where a text of `box` size starts for its anchor.
ImVec2 anchored(Anchor anchor, ImVec2 at, ImVec2 box) {
    switch (anchor) {
        case Anchor::LeftCenter: return {at.x, at.y - box.y * 0.5f};
        case Anchor::Center: return {at.x - box.x * 0.5f, at.y - box.y * 0.5f};
        case Anchor::RightCenter: return {at.x - box.x, at.y - box.y * 0.5f};
        case Anchor::TopLeft: return at;
    }
    return at;
}

void paint_live(Painter& p, const PaintOp& op) {
    ImDrawList* dl = p.draw_list;
    if (!dl) return;
    if (const auto* t = std::get_if<TextOp>(&op)) {
        if (t->text.empty()) return;
        ImFont* font = font_for(p, t->family, t->size);
        const std::string shown = ui_text(t->text);
        const char* b = shown.data();
        const char* e = b + shown.size();
        ImVec2 box = font->CalcTextSizeA(t->size, FLT_MAX, 0.0f, b, e);
        dl->AddText(font, t->size, anchored(t->anchor, t->at, box), to_u32(t->colour), b, e);
    } else if (const auto* r = std::get_if<RectOp>(&op)) {
        if (r->fill) dl->AddRectFilled(r->min, r->max, to_u32(*r->fill), r->rounding);
        if (r->stroke && r->stroke_width > 0.0f) {
            // ImGui centres strokes on the path: an inside stroke runs half its width in.
            float in = r->stroke_kind == StrokeKind::Inside ? r->stroke_width * 0.5f : 0.0f;
            dl->AddRect({r->min.x + in, r->min.y + in}, {r->max.x - in, r->max.y - in}, to_u32(*r->stroke),
                        r->rounding, 0, r->stroke_width);
        }
    } else if (const auto* l = std::get_if<LineOp>(&op)) {
        dl->AddLine(l->a, l->b, to_u32(l->colour), l->width);
    } else if (const auto* c = std::get_if<CircleOp>(&op)) {
        dl->AddCircleFilled(c->centre, c->radius, to_u32(c->colour));
    } else if (const auto* i = std::get_if<IconOp>(&op)) {
        if (!p.icons) return;
        float u0 = static_cast<float>(i->cell) / 24.0f;
        float u1 = static_cast<float>(i->cell + 1) / 24.0f;
        dl->AddImage(reinterpret_cast<ImTextureID>(p.icons), i->min, i->max, {u0, 0.0f}, {u1, 1.0f},
                     to_u32(i->tint));
    } else if (const auto* poly = std::get_if<PolygonOp>(&op)) {
        if (poly->points.size() < 3) return;
        dl->AddConvexPolyFilled(poly->points.data(), static_cast<int>(poly->points.size()), to_u32(poly->colour));
    } else if (const auto* g = std::get_if<GradientOp>(&op)) {
        // ImGui interpolates unmultiplied colours: a transparent end takes the other end's
        // colour, so the fade is the one a premultiplied blend gives (no darkening).
        Rgba from = g->from, to = g->to;
        if (from == Rgba{}) from = with_alpha(to, 0);
        if (to == Rgba{}) to = with_alpha(from, 0);
        ImU32 a = to_u32(from), b = to_u32(to);
        if (g->direction == Gradient::TopToBottom) {
            dl->AddRectFilledMultiColor(g->min, g->max, a, a, b, b);
        } else {
            dl->AddRectFilledMultiColor(g->min, g->max, a, b, b, a);
        }
    }
    // Widgets paint themselves through the UI library.
}

// Recording: what the pointer does to a rectangle this frame.
Response sense_recorded(Painter& p, std::string_view key, ImVec2 min, ImVec2 max) {
    Response r;
    if (p.disabled) return r;
    r.hovered = inside(p.input.pointer, min, max);
    // A press belongs to the item under the pointer when the button went down.
    if (p.input.down && !p.was_down && p.active_key.empty() && r.hovered) p.active_key = std::string(key);
    r.active = p.input.down && !p.active_key.empty() && p.active_key == key;
    r.clicked = r.hovered && p.input.clicked;
    r.pointer = p.input.pointer;
    return r;
}

// ImGui's text callback: grows the std::string behind the buffer and keeps the editor
// within its character limit (ImGui counts bytes, the game counts characters).
struct EditBinding {
    std::string* text = nullptr;
    std::size_t max_chars = 0;
    CharFilter filter = nullptr;
    bool cursor_to_end = false;  // the cursor goes to the end of the text
};

int edit_callback(ImGuiInputTextCallbackData* data) {
    auto* bind = static_cast<EditBinding*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        ImWchar c = bind->filter ? bind->filter(data->EventChar) : data->EventChar;
        if (c == 0) return 1;  // dropped
        data->EventChar = c;
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        bind->text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = bind->text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways) {
        // An editor becoming active reads the text itself but keeps its old cursor.
        if (!bind->cursor_to_end) return 0;
        data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        std::string_view s(data->Buf, static_cast<std::size_t>(data->BufTextLen));
        if (count_chars(s) > bind->max_chars) {
            int cut = static_cast<int>(char_offset(s, bind->max_chars));
            data->DeleteChars(cut, data->BufTextLen - cut);
        }
    }
    return 0;
}

// The active editor `id` takes `shown` as its text, cursor at the end, before it reads this
// frame's typing: characters typed after the program changed the text then follow that change
// (the library's own callback would apply it after them, and not at all in a frame in which
// they edited the text, leaving them glued to the old one). Its undo steps, of a text no longer
// there, go. False when the editor is not active: it reads the text itself when it becomes so.
bool reload_active_editor(ImGuiID id, const std::string& shown) {
    ImGuiInputTextState* state = ImGui::GetActiveID() == id ? ImGui::GetInputTextState(id) : nullptr;
    if (!state) return false;
    const int bytes = static_cast<int>(shown.size());
    // UTF-8 takes at least one byte per character.
    state->TextW.resize(std::max(state->TextW.Size, bytes + 1));
    const char* end = nullptr;
    state->CurLenW = ImTextStrFromUtf8(state->TextW.Data, state->TextW.Size, shown.data(), shown.data() + bytes, &end);
    state->CurLenA = static_cast<int>(end - shown.data());
    state->TextA.resize(state->CurLenA + 1);
    std::copy(shown.data(), end, state->TextA.Data);
    state->TextA[state->CurLenA] = '\0';
    state->TextAIsValid = true;
    state->Stb.cursor = state->Stb.select_start = state->Stb.select_end = state->CurLenW;
    state->Stb.has_preferred_x = 0;
    state->Stb.undostate.undo_point = 0;
    state->Stb.undostate.undo_char_point = 0;
    state->Stb.undostate.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
    state->Stb.undostate.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
    state->CursorFollow = true;
    return true;
}

// The typed text as the editor's filter lets it through; a malformed part is U+FFFD to the filter.
std::string filtered(std::string_view typed, CharFilter filter) {
    if (!filter) return std::string(typed);
    std::string out;
    while (!typed.empty()) {
        const auto [c, n] = morvel::utf8::decode(typed);
        typed.remove_prefix(n);
        // Wider than the UI library's characters: no filter sees those there either.
        if (c > std::numeric_limits<ImWchar>::max()) continue;
        if (ImWchar kept = filter(static_cast<ImWchar>(c))) morvel::utf8::append(out, kept);
    }
    return out;
}

int imgui_key(Key key) {
    switch (key) {
        case Key::ArrowUp: return ImGuiKey_UpArrow;
        case Key::ArrowDown: return ImGuiKey_DownArrow;
        case Key::Tab: return ImGuiKey_Tab;
        case Key::Enter: return ImGuiKey_Enter;
    }
    return ImGuiKey_Enter;
}

bool& scripted_key(ScriptedInput& in, Key key) {
    switch (key) {
        case Key::ArrowUp: return in.arrow_up;
        case Key::ArrowDown: return in.arrow_down;
        case Key::Tab: return in.tab;
        case Key::Enter: return in.enter;
    }
    return in.enter;
}

// What an editor's text looked like when it last ran, kept in the UI library's per-window storage.
int text_fingerprint(std::string_view text) { return static_cast<int>(std::hash<std::string_view>{}(text)); }

std::string format_value(float value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", std::max(decimals, 0), static_cast<double>(value));
    return buf;
}

}  // namespace

Rgba from_premultiplied(Rgba c) {
    if (c.a == 0) return {};
    auto un = [&](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::min(255L, std::lround(v * 255.0 / c.a)));
    };
    return {un(c.r), un(c.g), un(c.b), c.a};
}

Painter live_painter(ImDrawList* draw_list, const FontSet* fonts, std::uintptr_t icons) {
    Painter p;
    p.mode = PainterMode::Live;
    p.draw_list = draw_list;
    p.fonts = fonts;
    p.icons = icons;
    return p;
}

Painter recording_painter(const FontSet* fonts) {
    Painter p;
    p.mode = PainterMode::Recording;
    p.fonts = fonts;
    return p;
}

void next_frame(Painter& p) {
    p.ops.clear();
    if (!p.input.down) p.active_key.clear();
    p.last_pointer = p.input.pointer;
    p.was_down = p.input.down;
    p.input.clicked = false;
    p.input.enter = false;
    p.input.backspaces = 0;
    p.input.typed.clear();
    p.input.arrow_up = p.input.arrow_down = p.input.tab = p.input.modifier = false;
    p.hand_cursor = false;
}

void add(Painter& p, PaintOp op) {
    if (p.disabled) fade(op);
    // Characters the fonts lack are noted for the next atlas, live or recorded alike.
    if (p.fonts) {
        if (const auto* t = std::get_if<TextOp>(&op)) note_missing(*p.fonts, t->family, t->size, t->text);
    }
    if (p.mode == PainterMode::Live) {
        paint_live(p, op);
    } else {
        p.ops.push_back(std::move(op));
    }
}

ImVec2 text_size(const Painter& p, Family family, float size, std::string_view text) {
    if (p.mode == PainterMode::Live || p.fonts) {
        ImFont* font = p.fonts ? pick_font(*p.fonts, family, size) : nullptr;
        if (!font && p.mode == PainterMode::Live) font = ImGui::GetFont();
        if (font) {
            const std::string shown = ui_text(text);
            return font->CalcTextSizeA(size, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size());
        }
    }
    // Recording without fonts: a fixed metric, half the size per character.
    std::size_t widest = 0, lines = 1, start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            widest = std::max(widest, count_chars(text.substr(start, i - start)));
            if (i < text.size()) ++lines;
            start = i + 1;
        }
    }
    return {0.5f * size * static_cast<float>(widest), size * static_cast<float>(lines)};
}

Response interact(Painter& p, std::string_view key, ImVec2 min, ImVec2 max) {
    if (max.x <= min.x || max.y <= min.y) return {};
    if (p.mode == PainterMode::Recording) {
        Response r = sense_recorded(p, key, min, max);
        if (r.hovered) p.hand_cursor = true;
        return r;
    }
    ImGui::SetCursorScreenPos(min);
    ImGui::PushID(key.data(), key.data() + key.size());
    Response r;
    r.clicked = ImGui::InvisibleButton("##hit", {max.x - min.x, max.y - min.y});
    ImGui::PopID();
    r.hovered = ImGui::IsItemHovered();
    r.active = ImGui::IsItemActive();
    r.pointer = ImGui::GetIO().MousePos;
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return r;
}

bool take_key(Painter& p, Key key) {
    if (p.disabled) return false;
    if (p.mode == PainterMode::Recording) {
        bool& pressed = scripted_key(p.input, key);
        if (!pressed || p.input.modifier) return false;
        pressed = false;
        return true;
    }
    ImGuiIO& io = ImGui::GetIO();
    if (io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper) return false;
    // The keypad's Enter is Enter too.
    const int keys[] = {imgui_key(key), key == Key::Enter ? ImGuiKey_KeyPadEnter : imgui_key(key)};
    bool taken = false;
    for (int k : keys) {
        const int index = io.KeyMap[k];
        if (index < 0 || index >= IM_ARRAYSIZE(io.KeysDown) || !ImGui::IsKeyPressed(index, false)) continue;
        // Widgets see a press in the key's state: it reads as released until the next press (a
        // held key's repeats come back as new presses).
        io.KeysDown[index] = false;
        io.KeysDownDuration[index] = -1.0f;
        taken = true;
    }
    return taken;
}

EditResult text_edit(Painter& p, std::string_view key, std::string& text, std::size_t max_chars, ImVec2 min,
                     ImVec2 max, const EditStyle& style) {
    EditResult out;
    if (p.mode == PainterMode::Recording) {
        if (style.take_focus && !p.disabled && p.focused_key != key) {
            p.focused_key = std::string(key);
            out.gained_focus = true;
        }
        bool over = inside(p.input.pointer, min, max);
        if (!p.disabled && p.input.clicked) {
            if (over && p.focused_key != key) {
                p.focused_key = std::string(key);
                out.gained_focus = true;
                p.text_selected = style.select_all_on_focus && !text.empty();
            } else if (!over && p.focused_key == key) {
                p.focused_key.clear();  // focus lost without Enter: no submission
            }
        }
        bool focused = !p.disabled && p.focused_key == key;
        if (focused) {
            int backspaces = p.input.backspaces;
            if (p.text_selected && (backspaces > 0 || !p.input.typed.empty())) {
                // Typing replaces the selected text; a backspace deletes it.
                text.clear();
                if (backspaces > 0) --backspaces;
            }
            if (backspaces > 0 || !p.input.typed.empty()) p.text_selected = false;
            for (int i = 0; i < backspaces && !text.empty(); ++i) text.resize(char_offset(text, count_chars(text) - 1));
            const std::string kept = filtered(p.input.typed, style.filter);
            std::string_view typed = kept;
            for (std::size_t i = 0; i < typed.size();) {
                const std::size_t n = morvel::utf8::size_at(typed, i);
                if (count_chars(text) < max_chars) text.append(typed.substr(i, n));
                i += n;
            }
            if (p.input.enter) {
                out.submitted = true;
                p.focused_key.clear();
                focused = false;
            }
        }
        add(p, WidgetOp{WidgetKind::TextEdit, std::string(key), min, max, text, {}, focused});
        return out;
    }

    ImFont* font = font_for(p, style.family, style.size);
    float base = font->Scale;
    font->Scale = style.size / font->FontSize;
    ImGui::PushFont(font);
    // The frame fills the given height; the padding is the least margin kept around the text.
    float pad_y = std::max(style.padding.y, (max.y - min.y - style.size) * 0.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {style.padding.x, pad_y});
    ImGui::SetCursorScreenPos(min);
    ImGui::SetNextItemWidth(max.x - min.x);
    ImGui::PushID(key.data(), key.data() + key.size());
    ImGuiStorage* seen = ImGui::GetStateStorage();
    const ImGuiID id = ImGui::GetID("##edit");
    const bool changed_outside = seen->GetInt(id, text_fingerprint(text)) != text_fingerprint(text);
    // The editor holds the text as the UI library shows it; `text` changes only by an edit, so
    // characters above U+FFFF come back as written.
    const std::string before = ui_text(text);
    std::string shown = before;
    EditBinding bind{&shown, max_chars, style.filter, changed_outside && !reload_active_editor(id, shown)};
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackResize |
                                ImGuiInputTextFlags_CallbackEdit;
    if (style.filter) flags |= ImGuiInputTextFlags_CallbackCharFilter;
    if (style.select_all_on_focus) flags |= ImGuiInputTextFlags_AutoSelectAll;
    if (bind.cursor_to_end) flags |= ImGuiInputTextFlags_CallbackAlways;
    if (shown.capacity() < 16) shown.reserve(16);
    if (style.take_focus) ImGui::SetKeyboardFocusHere();
    if (style.hint.empty()) {
        out.submitted = ImGui::InputText("##edit", shown.data(), shown.capacity() + 1, flags, edit_callback, &bind);
    } else {
        const std::string hint(style.hint);
        out.submitted = ImGui::InputTextWithHint("##edit", hint.c_str(), shown.data(), shown.capacity() + 1, flags,
                                                 edit_callback, &bind);
    }
    if (shown != before) text = from_ui_text(shown);
    seen->SetInt(id, text_fingerprint(text));
    if (p.fonts) note_missing(*p.fonts, style.family, style.size, text);
    out.gained_focus = ImGui::IsItemActivated();
    ImGui::PopID();
    ImGui::PopStyleVar();
    ImGui::PopFont();
    font->Scale = base;
    return out;
}

bool drag_value(Painter& p, std::string_view key, float& value, float lo, float hi, float speed, int decimals,
                ImVec2 min, ImVec2 max) {
    float before = value;
    if (p.mode == PainterMode::Recording) {
        Response r = sense_recorded(p, key, min, max);
        if (r.active && p.last_pointer.x > -1.0e5f) {
            value = std::clamp(value + (p.input.pointer.x - p.last_pointer.x) * speed, lo, hi);
        }
        add(p, WidgetOp{WidgetKind::DragValue, std::string(key), min, max, format_value(value, decimals), {}, r.active});
        return value != before;
    }
    ImFont* font = ImGui::GetFont();
    float pad_y = std::max(2.0f, (max.y - min.y - font->FontSize * font->Scale) * 0.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {6.0f, pad_y});
    ImGui::SetCursorScreenPos(min);
    ImGui::SetNextItemWidth(max.x - min.x);
    ImGui::PushID(key.data(), key.data() + key.size());
    char format[16];
    std::snprintf(format, sizeof format, "%%.%df", std::max(decimals, 0));
    ImGui::DragFloat("##drag", &value, speed, lo, hi, format,
                     ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoRoundToFormat);
    ImGui::PopID();
    ImGui::PopStyleVar();
    return value != before;
}

void spinner(Painter& p, ImVec2 min, ImVec2 max, Rgba colour) {
    if (p.mode == PainterMode::Recording) {
        add(p, WidgetOp{WidgetKind::Spinner, {}, min, max, {}, colour, false});
        return;
    }
    if (!p.draw_list) return;
    // A three-quarter arc turning once a second or so.
    ImVec2 c{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
    float r = std::min(max.x - min.x, max.y - min.y) * 0.5f;
    float width = std::max(1.0f, r / 6.0f);
    float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    p.draw_list->PathArcTo(c, r - width * 0.5f, start, start + 4.712389f, 32);
    p.draw_list->PathStroke(to_u32(p.disabled ? faded(colour) : colour), 0, width);
}

void scroll_area(Painter& p, std::string_view key, ImVec2 min, ImVec2 size, float content_height,
                 const std::function<void(Painter&, ImVec2 origin)>& body, bool stick_to_bottom) {
    float shown = std::min(size.y, content_height);
    if (p.mode == PainterMode::Recording) {
        add(p, WidgetOp{WidgetKind::ScrollArea, std::string(key), min, {min.x + size.x, min.y + shown}, {}, {}, false});
        body(p, {min.x, min.y - (stick_to_bottom ? content_height - shown : 0.0f)});
        return;
    }
    if (shown <= 0.0f || size.x <= 0.0f) return;
    ImGui::SetCursorScreenPos(min);
    ImGui::PushID(key.data(), key.data() + key.size());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    if (ImGui::BeginChild("##scroll", {size.x, shown}, false, ImGuiWindowFlags_NoBackground)) {
        // Measured on the previous frame's content: new lines below keep an area at its end there.
        const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
        Painter inner = live_painter(ImGui::GetWindowDrawList(), p.fonts, p.icons);
        inner.disabled = p.disabled;
        ImVec2 origin = ImGui::GetCursorScreenPos();
        body(inner, origin);
        // The content's extent, so the area knows how far it scrolls.
        ImGui::SetCursorScreenPos(origin);
        ImGui::Dummy({1.0f, content_height});
        if (stick_to_bottom && at_end) ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::PopID();
}

void floating_area(Painter& p, std::string_view key, ImVec2 at, ImVec2 content, const AreaFrame& frame,
                   const std::function<void(Painter&, ImVec2 origin)>& body) {
    const ImVec2 outer{content.x + 2.0f * frame.margin, content.y + 2.0f * frame.margin};
    const ImVec2 origin{at.x + frame.margin, at.y + frame.margin};
    if (p.mode == PainterMode::Recording) {
        RectOp r;
        r.min = at;
        r.max = {at.x + outer.x, at.y + outer.y};
        r.fill = frame.fill;
        r.stroke = frame.stroke;
        r.stroke_width = frame.stroke_width;
        r.rounding = frame.rounding;
        add(p, std::move(r));
        body(p, origin);
        return;
    }
    ImGui::SetNextWindowPos(at);
    ImGui::SetNextWindowSize(outer);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {frame.margin, frame.margin});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, frame.rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, frame.stroke_width);
    const Rgba fill = p.disabled ? faded(frame.fill) : frame.fill;
    const Rgba stroke = p.disabled ? faded(frame.stroke) : frame.stroke;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_u32(fill));
    ImGui::PushStyleColor(ImGuiCol_Border, to_u32(stroke));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse;
    const std::string name(key);
    if (ImGui::Begin(name.c_str(), nullptr, flags)) {
        Painter inner = live_painter(ImGui::GetWindowDrawList(), p.fonts, p.icons);
        inner.disabled = p.disabled;
        body(inner, origin);
    }
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
}

bool small_button(Painter& p, std::string_view label, ImVec2 min, ImVec2 max, const ButtonStyle& style) {
    const Response r = interact(p, label, min, max);
    RectOp back;
    back.min = min;
    back.max = max;
    back.fill = r.hovered ? style.hover_fill : style.fill;
    back.rounding = 2.0f;
    add(p, std::move(back));
    add(p, TextOp{style.family, style.size, Anchor::Center, {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f},
                  style.label, std::string(label)});
    return r.clicked;
}

}  // namespace ui
