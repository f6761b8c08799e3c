/*
 * Sorts the words of a step into named values and plain ones, checks them against what a verb
 * accepts, and keeps the list of verbs. The Args constructor does the sorting once; the accessors
 * then read its results and report missing or malformed values as ParseError, while allowOnly
 * turns down what a verb did not ask for. The verb list has no lock of its own, so registration
 * has to be over before other threads look verbs up.
 */
#include "scenario/verbs.h"

#include <algorithm>
#include <mutex>

namespace scenario {

namespace {

// A quoted value loses its outer quotes; inner text (with escapes already applied) stays.
bool isQuoted(const std::string& s) {
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    return s.size() >= 2 && s.front() == '"' && s.back() == '"';
}
std::string unquote(const std::string& s) {
    return isQuoted(s) ? s.substr(1, s.size() - 2) : s;
}

// The '=' that separates key and value: the first one outside quotes, with a key before it.
size_t separator(const std::string& word) {
    // k="a=b" splits at index 1, while "a=b" in quotes has no separator. A word that starts with
    // '=' is left whole as a plain word.
    bool inQuote = false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '"') inQuote = !inQuote;
        if (word[i] == '=' && !inQuote) return i == 0 ? std::string::npos : i;
    }
    return std::string::npos;
}

std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out.empty() ? "none" : out;
}

std::vector<std::unique_ptr<Verb>>& registry() {
    // Held by pointer, so the Verb addresses that findVerb and allVerbs hand out stay valid when
    // the vector grows.
    static std::vector<std::unique_ptr<Verb>> verbs;
    return verbs;
}

}  // namespace

Args::Args(std::vector<std::string> words) : Args(std::move(words), std::string()) {}

Args::Args(std::vector<std::string> words, std::string rest) : words_(std::move(words)), rest_(std::move(rest)) {
    for (const auto& w : words_) {
        size_t eq = separator(w);
        if (eq == std::string::npos) {
            positional_.push_back(unquote(w));
            // Keeps quoted_ in step with positional_, index by index; flag and allowOnly rely on
            // that.
            quoted_.push_back(isQuoted(w));
            continue;
        }
        // The key loses its quotes too, so "a"=1 and a=2 clash as the same key.
        std::string key = unquote(w.substr(0, eq));
        if (named_.count(key) != 0) throw ParseError("'" + key + "' is given twice");
        named_[key] = unquote(w.substr(eq + 1));
        keyOrder_.push_back(key);
    }
}

const std::string& Args::positional(size_t index) const {
    // The index counts from 0, the message from 1: positional(0) without words reports argument 1.
    if (index >= positional_.size()) throw ParseError("missing argument " + std::to_string(index + 1));
    return positional_[index];
}

bool Args::has(const std::string& key) const {
    return named_.count(key) != 0;
}

bool Args::flag(const std::string& word) const {
    for (size_t i = 0; i < positional_.size(); ++i) {
        // A quoted word is a value even when it spells a flag.
        if (!quoted_[i] && positional_[i] == word) return true;
    }
    return false;
}

std::string Args::text(const std::string& key) const {
    auto it = named_.find(key);
    if (it == named_.end()) throw ParseError("missing " + key + "=");
    return it->second;
}

std::optional<std::string> Args::optionalText(const std::string& key) const {
    auto it = named_.find(key);
    if (it == named_.end()) return std::nullopt;
    return it->second;
}

std::uint32_t Args::number(const std::string& key) const {
    auto it = named_.find(key);
    if (it == named_.end()) throw ParseError("missing " + key + "=");
    try {
        return parseNumber(it->second);
    } catch (const ParseError& e) {
        // Puts the key in front, so that n=5z reads "n=: bad number '5z'".
        throw ParseError(key + "=: " + e.what());
    }
}

std::optional<std::uint32_t> Args::optionalNumber(const std::string& key) const {
    // Only an absent key gives nullopt; a malformed number still throws.
    if (!has(key)) return std::nullopt;
    return number(key);
}

void Args::allowOnly(const std::vector<std::string>& keys, const std::vector<std::string>& flags) const {
    allowOnly(keys, flags, 0);
}

void Args::allowOnly(const std::vector<std::string>& keys, const std::vector<std::string>& flags, size_t values) const {
    for (const auto& key : keyOrder_) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            throw ParseError("unknown argument '" + key + "=' (allowed: " + join(keys) + ")");
        }
    }
    size_t count = 0;
    for (size_t i = 0; i < positional_.size(); ++i) {
        // Flags do not use up the allowance. With values = 1 and no flags, the words a b fail at
        // b.
        bool isFlag = !quoted_[i] && std::find(flags.begin(), flags.end(), positional_[i]) != flags.end();
        if (isFlag) continue;
        if (++count > values) {
            if (values == 0) {
                throw ParseError("unknown word '" + positional_[i] + "' (flags allowed: " + join(flags) + ")");
            }
            throw ParseError("too many values: '" + positional_[i] + "'");
        }
    }
    if (count < values) throw ParseError(values == 1 ? "missing value" : "missing values");
}

std::vector<std::string> Args::keys() const {
    return keyOrder_;
}

std::uint32_t Args::parseNumber(const std::string& text) {
    std::string_view s = text;
    int base = 10;
    // A bare "0x" is too short for the prefix, so it is read as decimal and fails at the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) throw ParseError("bad number '" + text + "'");
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            throw ParseError("bad number '" + text + "'");
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        // Checked after each digit, so v is at most 0xFFFFFFFF before the next one and the 64-bit
        // sum cannot wrap, however long the text. "4294967296" is refused at its last digit.
        if (v > 0xFFFFFFFFull) throw ParseError("number out of range '" + text + "'");
    }
    return static_cast<std::uint32_t>(v);
}

void registerVerb(Verb verb) {
    // A logic_error, not a ParseError: a name taken twice is a mistake in the program, not in a
    // scenario.
    if (findVerb(verb.name) != nullptr) throw std::logic_error("scenario verb registered twice: " + verb.name);
    registry().push_back(std::make_unique<Verb>(std::move(verb)));
}

const Verb* findVerb(const std::string& name) {
    for (const auto& v : registry()) {
        if (v->name == name) return v.get();
    }
    return nullptr;
}

std::vector<const Verb*> allVerbs() {
    std::vector<const Verb*> out;
    for (const auto& v : registry()) out.push_back(v.get());
    return out;
}

void registerAllVerbs() {
    static std::once_flag once;
    // A second run would meet its own verbs and throw in registerVerb. Threads that call at the
    // same time wait here until the list is filled.
    std::call_once(once, [] {
        registerCoreVerbs();
        registerKeyVerbs();
        registerSetupVerbs();
        registerLinkVerbs();
        registerFactVerbs();
    });
}

}  // namespace scenario
