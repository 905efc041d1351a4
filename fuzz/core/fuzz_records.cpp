// Random text read as each saved record never crashes; a record that reads is written back and
// reads again to an equal record (floats that overflowed to infinity excepted: they are written
// as null, which no float field takes).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/contact.hpp"
#include "records/entry.hpp"
#include "records/pass_record.hpp"
#include "records/reception.hpp"
#include "records/template.hpp"

namespace {

using core::json::Style;
using core::json::Writer;

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG, and the fuzzer
// records the input as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

bool finite(const records::TextStyle& s) { return std::isfinite(s.outline_width); }

// Tells whether a template can survive the round trip: a number such as 1e39 overflows a float to
// infinity and would be written as null. A float field added to the template needs a test here, or
// case 3 would abort on such input.
bool finite(const records::Template& t) {
  for (const auto& c : t.cliparts)
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.width) || !std::isfinite(c.height)) return false;
  for (const auto& l : t.layers)
    if (!finite(l.style) || !std::isfinite(l.x) || !std::isfinite(l.y) || !std::isfinite(l.size)) return false;
  for (const auto& b : t.banners)
    if (!finite(b.style) || !std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) ||
        !std::isfinite(b.height) || !std::isfinite(b.opacity) || !std::isfinite(b.size))
      return false;
  for (const auto& f : t.frames)
    if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.width) || !std::isfinite(f.height) ||
        !std::isfinite(f.border_width))
      return false;
  return true;
}

// The sizes are compared first, so the loop can index both lists with one counter. The order of
// the recent contacts counts.
bool same(const records::ContactStore& a, const records::ContactStore& b) {
  if (!records::contact_equals(a.current, b.current) || a.recent.size() != b.recent.size()) return false;
  for (std::size_t i = 0; i < a.recent.size(); ++i)
    if (!records::contact_equals(a.recent[i], b.recent[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no record kind to choose.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte only selects the reader and is not part of the text: 7 leaves 2, the contact
  // store. Text that is refused ends the run quietly, since only accepted records are checked.
  switch (data[0] % 5) {
    case 0:
      if (auto e = records::read_entry_map(text)) {
        auto back = records::read_entry_map(records::write_entry_json(*e));
        // back is tested before it is dereferenced, so a failed second read aborts through
        // check().
        check(back && *back == *e);
      }
      break;
    case 1:
      if (auto p = records::read_pass_record_map(text)) {
        auto back = records::read_pass_record_map(records::write_pass_record_json(*p));
        // Unlike a template, a pass record must read back even when a level overflowed; only the
        // comparison is dropped then.
        check(back.has_value());
        // Levels that overflowed the f32 range come back at the floor; everything else is equal.
        if (std::isfinite(p->peak_dbfs) && std::isfinite(p->rms_dbfs)) check(*back == *p);
      }
      break;
    case 2:
      if (auto s = records::read_contact_store_map(text)) {
        auto back = records::read_contact_store_map(records::write_contact_store_json(*s));
        check(back && same(*back, *s));
      }
      break;
    case 3:
      // Non-finite templates are skipped whole. The others must come back equal from both the
      // compact and the pretty form.
      if (auto t = records::read_template_map(text); t && finite(*t)) {
        for (auto style : {Style::Compact, Style::Pretty}) {
          Writer w(style);
          records::write_template(*t, w);
          auto back = records::read_template_map(w.text());
          check(back && *back == *t);
        }
      }
      break;
    default: {
      // One text can yield several receptions, or none, and then nothing is checked. Each is
      // written and read alone, and must give exactly one equal record: a line that split in two
      // or was dropped would fail the size test.
      const auto history = records::read_history_text(text);
      for (const auto& r : history.records) {
        auto line = records::write_reception_line(r);
        auto back = records::read_history_text(line);
        check(back.records.size() == 1 && back.records[0] == r);
      }
      break;
    }
  }
  return 0;
}
