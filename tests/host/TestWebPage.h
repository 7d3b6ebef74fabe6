#pragma once

#include <span>

#include "web/WebAsset.h"

namespace corvane::test {

// The files of tests/host/web_page, compiled in by corvane_embed_assets.
std::span<const WebAsset> testWebPage();

}  // namespace corvane::test
