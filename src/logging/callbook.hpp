// Who a callsign is: the lookup chain over the callbook sources, its merge of their answers, the
// first-name clean-up they share, and the worker thread that runs one lookup.
//
//   auto outcome = callbook::lookup("q1abc/p", station.callbook, station.tracker_port, setup);
//   // a result: name "Jean" (cleaned), qth, grid, country, source "HamQTH"; or an error text:
//   // "Q1ABC : inconnu des annuaires", "HamDB : erreur HTTP 500 (…) | Callook : …"
//
//   auto [tx, rx] = core::make_channel<callbook::LookupOutcome>();
//   std::thread(callbook::lookup_thread, text, station.callbook, station.tracker_port, tx, setup).detach();
//   ... once per frame: if (auto o = rx.try_recv()) sstv_qso::apply_callbook_result(..., *o, asked);
//
// The sources are asked one after the other, in a fixed order, and the chain stops at the first one
// that gives a first name; town, locator and country of earlier answers stay and are completed by
// later ones. Errors of the sources reach the caller only when nothing was found.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/callsign.hpp"
#include "core/channel.hpp"
#include "core/result.hpp"
#include "platform/http.hpp"
#include "profile/station.hpp"

namespace callbook {

using callsign::CallbookResult;

// A source that is not usable for this lookup or does not know the callsign.
struct NoAnswer {
  bool operator==(const NoAnswer&) const = default;
};
// Why a source failed: a French or system text, never holding a credential.
struct Failure {
  std::string text;
  bool operator==(const Failure&) const = default;
};
using CallbookAnswer = std::variant<NoAnswer, Failure, CallbookResult>;

// One link of the chain: its label names it in error lines.
struct CallbookProvider {
  std::string label;
  std::function<CallbookAnswer()> call;
};

// The tracker program's answer about a base call, asked on the given port; the tracker link
// provides it. Left empty, the tracker gives no answer.
using TrackerQuery = std::function<CallbookAnswer(const std::string& base, std::uint16_t port)>;

// Where the web sources are (hosts and time-out of `ServiceEndpoints`) and how the tracker is asked.
struct LookupSetup {
  http::ServiceEndpoints endpoints{};
  TrackerQuery tracker{};
};

// What a lookup sends back: the merged result or the error text.
using LookupOutcome = core::Result<CallbookResult>;

// Labels of the providers, in the order they are asked.
inline constexpr std::string_view kTrackerLabel = "Tracker Morvo";
inline constexpr std::string_view kQrzXmlLabel = "QRZ XML";
inline constexpr std::string_view kHamqthLabel = "HamQTH";
inline constexpr std::string_view kHamdbLabel = "HamDB";
inline constexpr std::string_view kCallookLabel = "Callook";
inline constexpr std::string_view kQrzPageLabel = "QRZ public";
inline constexpr std::string_view kQrzcqPageLabel = "QRZCQ public";

// The whole lookup, blocking (tens of seconds at worst). The text is the callsign as typed or
// received: "{text} : indicatif invalide" when its base call fails the shape test, before any request.
LookupOutcome lookup(std::string_view text, const station::Credentials& credentials, std::uint16_t tracker_port,
                     const LookupSetup& setup = {});

// The body of the worker thread of one lookup: sends its outcome once; a dropped receiver
// discards it.
void lookup_thread(std::string text, station::Credentials credentials, std::uint16_t tracker_port,
                   core::Sender<LookupOutcome> sender, LookupSetup setup);

// The seven providers of one lookup about `base`, in their fixed order.
std::vector<CallbookProvider> chain_providers(const std::string& base, const station::Credentials& credentials,
                                              std::uint16_t tracker_port, const LookupSetup& setup);

// Asks the providers in order and merges their answers (see the header comment). `base` names the
// callsign in "{base} : inconnu des annuaires" when no provider answered and none failed.
LookupOutcome run_chain(std::string_view base, std::span<const CallbookProvider> providers);

// The first name out of a name as a source writes it: the given names after a comma, titles
// dropped, the first word alone with its first letter upper-cased and the rest lower-cased;
// empty when nothing is left or that word holds a digit.
//   "DR. JEAN-PAUL DUPONT" → "Jean-paul", "DUPONT, JEAN" → "Jean", "MR" → "Mr", "Q1ABC" → ""
std::string clean_title(std::string_view name);

// The characters blank . , - _ / " ' « » ( ) removed at both ends.
std::string strip_name_punctuation(std::string_view text);

// No answer when name, qth, grid and country are all empty (the source does not count).
CallbookAnswer answer_if_any(CallbookResult result);

}  // namespace callbook
