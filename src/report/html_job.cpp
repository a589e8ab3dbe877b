#include "report/html_job.h"

#include "console/format.h"
#include "report/html_fields.h"
#include "report/html_template.h"

namespace {

// A running header has one line: a long name is cut with an ellipsis (the
// page itself shows it whole). Cut between UTF-8 characters.
std::string shortened(const std::string& text, std::size_t most)
{
    if (text.size() <= most) return text;
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "\u2026";
}

std::string job_rows(const JobFacts& job, const std::string& tested_when)
{
    std::string rows;
    if (!job.ticket.empty()) rows += field_row("Ticket", job.ticket);
    if (!job.customer.empty()) rows += field_row("Customer", job.customer);
    if (!job.technician.empty()) rows += field_row("Technician", job.technician);
    if (!tested_when.empty()) rows += field_row("Tested", tested_when);
    return rows;
}

}  // namespace

std::string shop_header(const JobFacts& job, const std::string& tested_when)
{
    std::string shop;
    if (!job.logo_data_uri.empty())
        shop += "<img class=\"logo\" alt=\"\" src=\"" + escape_html(job.logo_data_uri) + "\">";
    std::string lines;
    if (!job.shop.empty()) lines += element("p", "shop-name", job.shop);
    if (!job.address.empty()) lines += element("p", "shop-line", job.address);
    if (!job.contact.empty()) lines += element("p", "shop-line", job.contact);
    shop += "<div class=\"shop-lines\">" + lines + "</div>";
    std::string header = "<div class=\"shop-header\" id=\"shop\"><div class=\"shop\">" + shop +
                         "</div><table class=\"fields job\">" + job_rows(job, tested_when) + "</table></div>";
    if (!job.notes.empty()) header += "<p class=\"notes\" id=\"notes\"><b>Notes:</b> " + escape_html(job.notes) + "</p>";
    return header;
}

std::string signature_block(const JobFacts& job)
{
    const std::string technician = job.technician.empty() ? "Technician" : "Technician (" + job.technician + ")";
    const std::string customer = job.customer.empty() ? "Customer" : "Customer (" + job.customer + ")";
    std::string block = "<section id=\"signatures\"><h2>Signatures</h2><div class=\"signatures\">";
    for (const std::string& who : {technician, customer})
        block += "<div class=\"signature\"><div class=\"sign-line\"></div>" + element("p", "", who + " \u2013 signature") +
                 "<div class=\"sign-line short\"></div><p>Date</p></div>";
    return block + "</div></section>\n";
}

std::string css_string(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool plain = u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                           c == ' ' || c == '.' || c == ',' || c == '-' || c == '_' || c == ':';
        out += plain ? std::string(1, c) : format_text("\\%x ", static_cast<unsigned>(u));
    }
    return out + "\"";
}

std::string running_header_style(const RunningTexts& texts)
{
    std::string right = texts.verdict;
    if (texts.simulated) right += " \u00b7 SIMULATED";
    if (!texts.ticket.empty()) right += " \u00b7 Ticket " + shortened(texts.ticket, 24);
    return "@page { @top-left { content: " + css_string("VRAM test \u00b7 " + shortened(texts.device, 60)) +
           "; } @top-right { content: " + css_string(right) + "; } @bottom-left { content: " +
           css_string(texts.program) + "; } @bottom-right { content: \"Page \" counter(page) \" of \" counter(pages); } }";
}
