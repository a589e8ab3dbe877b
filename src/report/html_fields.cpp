#include "report/html_fields.h"

#include "report/html_template.h"

std::string field_row(const std::string& label, const std::string& value, const std::string& css)
{
    return "<tr><th>" + escape_html(label) + "</th>" + element("td", css, value) + "</tr>";
}

std::string section(const std::string& id, const std::string& title, const std::string& body)
{
    return "<section id=\"" + id + "\"><h2>" + escape_html(title) + "</h2>" + body + "</section>\n";
}

std::string text_list(const std::vector<std::string>& items, const std::string& css, const char* tag)
{
    std::string list = "<" + std::string(tag) + (css.empty() ? "" : " class=\"" + escape_html(css) + "\"") + ">";
    for (const std::string& item : items)
        list += element("li", "", item);
    return list + "</" + tag + ">";
}

std::string count_text(unsigned long long count)
{
    return std::to_string(count);
}
