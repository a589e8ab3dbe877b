#include "report/html_template.h"

std::string escape_html(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

Slot text_slot(const std::string& name, const std::string& text)
{
    return Slot{name, escape_html(text), false};
}

Slot markup_slot(const std::string& name, const std::string& markup)
{
    return Slot{name, markup, true};
}

std::string fill_template(const std::string& page_template, const std::vector<Slot>& slots)
{
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = page_template.find("{{", at);
        if (open == std::string::npos) break;
        const std::size_t close = page_template.find("}}", open + 2);
        if (close == std::string::npos) break;
        out.append(page_template, at, open - at);
        const std::string name = page_template.substr(open + 2, close - open - 2);
        const Slot* found = nullptr;
        for (const Slot& slot : slots) {
            if (slot.name == name) found = &slot;
        }
        // A value is never scanned again: a "{{x}}" inside it stays text.
        if (found != nullptr)
            out += found->value;
        else
            out.append(page_template, open, close + 2 - open);
        at = close + 2;
    }
    out.append(page_template, at, std::string::npos);
    return out;
}

std::string element(const std::string& tag, const std::string& css_class, const std::string& text)
{
    std::string open = "<" + tag;
    if (!css_class.empty()) open += " class=\"" + escape_html(css_class) + "\"";
    return open + ">" + escape_html(text) + "</" + tag + ">";
}
