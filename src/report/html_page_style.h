// The printable page's style sheet, inline in every page: screen and A4 print.
#pragma once

const char* html_page_style();
