// Reader of the live-update messages: a JSON object tagged by "type" (anywhere among its
// members), or an array [tag, run_id].
#include <optional>

#include "ostrel/json.hpp"

namespace ostrel {

namespace {

using detail::JsonReader;

ServerEvent::Kind read_tag(JsonReader& r) {
    if (r.peek_ws() != '"') r.invalid_type("variant identifier");
    std::string tag;
    r.read_string(tag);
    if (tag == "hello") return ServerEvent::Kind::Hello;
    if (tag == "data_updated") return ServerEvent::Kind::DataUpdated;
    r.fail_here("unknown variant `" + tag + "`, expected `hello` or `data_updated`");
}

// The first value given for the run id: its text, or the description of what came instead.
struct RunIdSeen {
    std::optional<std::string> text;
    std::string found;
    std::size_t count = 0;
};

// Every member value counts against the depth limit here: the whole message is read before
// the variant's field is looked at.
void take_run_id(JsonReader& r, RunIdSeen& seen) {
    if (seen.count++ > 0) {
        r.skip_value(true);
        return;
    }
    const int c = r.peek_ws();
    if (c == '"') {
        r.read_string(seen.text.emplace());
        return;
    }
    seen.found = r.describe_ahead();
    if (c == '[' || c == '{') r.skip_value(true);
}

std::string_view variant_name(ServerEvent::Kind kind) {
    return kind == ServerEvent::Kind::Hello ? "ServerEvent::Hello" : "ServerEvent::DataUpdated";
}

}  // namespace

ServerEvent read_server_event(std::string_view text) {
    JsonReader r(text);
    std::optional<ServerEvent::Kind> kind;
    RunIdSeen run_id;
    bool array_form = false;
    const int c = r.peek_ws();
    if (c == '{') {
        r.open();
        bool first = true;
        while (r.next_key(first)) {
            if (r.key() == "type") {
                if (kind) r.duplicate_field("type");
                r.object_colon();
                kind = read_tag(r);
            } else if (r.key() == "run_id") {
                r.object_colon();
                take_run_id(r, run_id);
            } else {
                r.object_colon();
                r.skip_value(true);
            }
        }
        if (!kind) r.close_and_fail("missing field `type`");
        r.close();
    } else if (c == '[') {
        array_form = true;
        r.open();
        bool first = true;
        if (!r.seq_has_next(first)) r.close_and_fail("missing field `type`");
        kind = read_tag(r);
        while (r.seq_has_next(first)) take_run_id(r, run_id);
        r.close();
    } else {
        r.invalid_type("internally tagged enum ServerEvent");
    }

    // The variant's field, without a position: it is checked after the value was read.
    if (run_id.count == 0) {
        if (!array_form) throw Error("missing field `run_id`");
        throw Error(detail::invalid_length_message(
            0, "struct variant " + std::string(variant_name(*kind)) + " with 1 element"));
    }
    if (!run_id.text) throw Error("invalid type: " + run_id.found + ", expected a string");
    if (run_id.count > 1) {
        if (!array_form) throw Error("duplicate field `run_id`");
        throw Error(detail::invalid_length_message(run_id.count, "1 element in sequence"));
    }
    r.finish();
    return ServerEvent{*kind, std::move(*run_id.text)};
}

}  // namespace ostrel
