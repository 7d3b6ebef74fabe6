#pragma once

#include <span>
#include <string>
#include <vector>

#include "web/WebAsset.h"

namespace corvane {

// The Content-Security-Policy sources ("'sha256-<base64>'") that allow exactly the inline
// scripts and style sheets of the served pages, which the build writes into the page so that
// its first frame needs no second request. Only the page's own elements run: any other inline
// script or style, such as one smuggled into a text, has no matching hash.
struct WebShellInlineSources {
    std::vector<std::string> scripts;  // <script> elements without src that the browser runs
    std::vector<std::string> styles;   // <style> elements
};

// The inline sources of every HTML asset. A <script> whose type is a data block (such as
// "application/json") is not run by the browser and needs no hash.
WebShellInlineSources inlineSourcesOf(std::span<const WebAsset> assets);

}  // namespace corvane
