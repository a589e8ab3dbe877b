// The product's name and identity, shown by the title, banner, usage, version
// and log header.
#pragma once

extern const char* const product_name;
extern const char* const product_version;
extern const char* const product_maker;
extern const char* const product_tagline;
extern const char* const product_summary;
