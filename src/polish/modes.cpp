/*
 * Holds the five dictation modes and the prompt text tied to each. modes() builds the list afresh
 * on each call, and modes_json() turns it into the command surface's array. mode_initial_prompt()
 * and mode_polish_prompt() match ids directly against the constants rather than through that list,
 * so a new mode needs its entry in modes() and in both lookups.
 */
#include "polish/modes.hpp"

namespace murvik {
namespace {

// Whisper's preceding text for "meeting"; the same constant feeds both modes() and
// mode_initial_prompt(), so their answers agree.
constexpr std::string_view kMeetingPrompt =
    "Meeting notes. Multiple speakers discussing project updates and action items.";
constexpr std::string_view kEmailPrompt =
    "Professional email correspondence. Dear, Regards, Best wishes, Sincerely.";
constexpr std::string_view kCodePrompt =
    "Technical programming discussion. camelCase, snake_case, function, class, variable, "
    "API, JSON, HTTP, async, await.";
constexpr std::string_view kArchitecturePrompt =
    "Architecture and engineering discussion. Curtain wall, massing, facade, Grasshopper, "
    "Rhino, BIM, Revit, parametric design, structural analysis.";

constexpr std::string_view kPolishBase =
    "You are a transcription cleanup assistant. Rewrite the user's dictated text. Fix grammar, "
    "punctuation and capitalization, remove filler words (um, uh, like), and keep the original "
    "meaning and language. Output ONLY the cleaned text, with no preamble, quotes, or "
    "explanation.";

struct PolishSentence {
    std::string_view id;
    std::string_view sentence;
};

// Looked up by exact id in mode_polish_prompt(). Each sentence starts with a space because it is
// appended straight after kPolishBase's final period. "dictate" has no entry here and gets
// kEverydaySentence.
constexpr PolishSentence kPolishSentences[] = {
    {"code", " Preserve technical terms, identifiers and code-like tokens (camelCase, "
             "snake_case, API names) exactly."},
    {"email", " Format as a polished, professional email with an appropriate greeting and "
              "closing."},
    {"meeting", " Format as concise meeting notes with short paragraphs or bullet points; "
                "surface action items."},
    {"architecture", " Preserve architecture/engineering (AEC) terminology exactly (curtain "
                     "wall, massing, facade, Rhino, Revit, Grasshopper)."},
};

// The fallback for "dictate" and for any unknown id, an empty one included.
constexpr std::string_view kEverydaySentence = " Keep it natural and faithful to everyday speech.";

} // namespace

std::vector<Mode> modes() {
    return {
        {"dictate", "Dictation", "mic", std::nullopt, "General-purpose voice to text"},
        {"meeting", "Meeting", "users", std::string(kMeetingPrompt),
         "Long-form meeting notes with paragraphs"},
        {"email", "Email", "mail", std::string(kEmailPrompt),
         "Formal tone with greeting and closing"},
        {"code", "Code", "code", std::string(kCodePrompt),
         "Technical terms and naming conventions"},
        {"architecture", "Architecture", "building", std::string(kArchitecturePrompt),
         "AEC vocabulary and domain terms"},
    };
}

nlohmann::ordered_json modes_json() {
    auto list = nlohmann::ordered_json::array();
    for (const Mode& m : modes()) {
        nlohmann::ordered_json item;
        item["id"] = m.id;
        item["label"] = m.label;
        item["icon"] = m.icon;
        // The "dictate" mode has no prompt and gets JSON null rather than an absent key, so every
        // item has the same five keys in the same order.
        item["initial_prompt"] = m.initial_prompt ? nlohmann::ordered_json(*m.initial_prompt)
                                                  : nlohmann::ordered_json(nullptr);
        item["description"] = m.description;
        list.push_back(std::move(item));
    }
    return list;
}

std::optional<std::string> mode_initial_prompt(std::string_view id) {
    if (id == "meeting") return std::string(kMeetingPrompt);
    if (id == "email") return std::string(kEmailPrompt);
    if (id == "code") return std::string(kCodePrompt);
    if (id == "architecture") return std::string(kArchitecturePrompt);
    return std::nullopt;
}

std::string mode_polish_prompt(std::string_view id) {
    std::string prompt(kPolishBase);
    std::string_view sentence = kEverydaySentence;
    // There is no break, so a duplicated id would let the last match win; for "email" the result
    // is kPolishBase followed by the email sentence.
    for (const auto& entry : kPolishSentences)
        if (entry.id == id) sentence = entry.sentence;
    prompt += sentence;
    return prompt;
}

} // namespace murvik
