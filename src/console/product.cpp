/*
 * Defines the product's texts; the header's extern declarations give these constants external
 * linkage.
 */
#include "console/product.h"

const char* const product_name = "Orvalen";
const char* const product_version = "1.0.1";
const char* const product_maker = "Dravenholt";
const char* const product_tagline = "Made with love \u2665";
const char* const product_summary = "Stage 1 VRAM diagnostic for a secondary NVIDIA GPU";
