#include "web/WebShellInlineSources.h"

#include <openssl/evp.h>
#include <string_view>

namespace corvane {

namespace {

// "'sha256-…'" of the text, as a policy names it.
std::string hashSource(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_Digest(text.data(), text.size(), digest, &digestSize, EVP_sha256(), nullptr);
    std::string encoded(4 * ((digestSize + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                                        static_cast<int>(digestSize));
    encoded.resize(static_cast<std::size_t>(written));
    return "'sha256-" + encoded + "'";
}

// Whether a <script> start tag (its attributes) makes an element the browser runs from its
// text: no src, and no type, a JavaScript type or "module". The page's own tags are written
// with double quotes, as the build writes them.
bool runsInlineText(std::string_view attributes) {
    if (attributes.find(" src=") != std::string_view::npos) {
        return false;
    }
    const std::size_t type = attributes.find(" type=\"");
    if (type == std::string_view::npos) {
        return true;
    }
    const std::string_view rest = attributes.substr(type + 7);
    const std::string_view value = rest.substr(0, rest.find('"'));
    return value == "module" || value == "text/javascript";
}

// Adds the hash of the text of every `element` of the page (its start tag's name, such as
// "script") that `counts` accepts by its attributes.
template <typename Accept>
void hashElements(std::string_view page, std::string_view element,
                  std::vector<std::string>& sources, Accept counts) {
    const std::string open = "<" + std::string(element);
    const std::string close = "</" + std::string(element) + ">";
    std::size_t at = 0;
    while ((at = page.find(open, at)) != std::string_view::npos) {
        const std::size_t tagEnd = page.find('>', at);
        if (tagEnd == std::string_view::npos) {
            return;
        }
        const std::string_view attributes =
            page.substr(at + open.size(), tagEnd - at - open.size());
        const std::size_t textEnd = page.find(close, tagEnd + 1);
        if (textEnd == std::string_view::npos) {
            return;
        }
        // "<scripts" or "<styled" name other elements.
        if ((attributes.empty() || attributes.front() == ' ') && counts(attributes)) {
            sources.push_back(hashSource(page.substr(tagEnd + 1, textEnd - tagEnd - 1)));
        }
        at = textEnd + close.size();
    }
}

}  // namespace

WebShellInlineSources inlineSourcesOf(std::span<const WebAsset> assets) {
    WebShellInlineSources sources;
    for (const WebAsset& asset : assets) {
        if (!asset.contentType.starts_with("text/html")) {
            continue;
        }
        hashElements(asset.bytes, "script", sources.scripts, runsInlineText);
        hashElements(asset.bytes, "style", sources.styles, [](std::string_view) { return true; });
    }
    return sources;
}

}  // namespace corvane
