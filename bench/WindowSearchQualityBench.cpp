// How often window search finds the window a person means, on a private Xvfb
// (3240×1440, openbox) with 22 xterms of everyday contents:
//   build/bench/WindowSearchQualityBench [--verbose] [--dump DIR] [--cache DIR]
//                                        [--tuned-only] [--sweep] [--signals FILE]
//                                        [--rule lead,spread,queryDeviations,rank,standInLead]
// Every window is captured, recognised and embedded once by the assembled
// runtime; then each query of four classes (words shown in a window, window
// titles, vague references, paraphrases) is ranked by the runtime's ranker and
// by a baseline that embeds each window's whole OCR text once and orders by
// cosine. Prints top-1 and top-3 per class for both and the time per query.
// Then the matching rule, on desktops of 22, 3 and 6 windows (the 3-window
// ones are taken from the 22; the 6 are a terminal of prose and five
// near-empty shells): how often the wanted window is ranked first and acted
// on, and how often a made-up query is answered "No window matches". The
// tuned queries were used to choose the rule; so, later, were the first and
// the second held-out sets, each once it had been looked at. The third
// held-out set was written before the rule was chosen again and never used to
// choose it. Each part is reported apart.
// --verbose lists every query with its signals (failures are always listed);
// --dump writes each window's capture, our OCR text and, when the tesseract
// command is installed, its text for the same PNG into DIR; --cache keeps the
// analysed windows in DIR and reads them back on the next run. While a rule
// is being chosen, --tuned-only keeps the third held-out set's figures
// unseen, --sweep prints the worst desktop's figures for a grid of rules on
// the queries tuned on, and --rule reports one rule instead of the runtime's
// (--verbose with --sweep lists every rule tried). --signals writes every
// query's scores and backgrounds as JSON lines into FILE (with --tuned-only,
// not those of the third held-out set).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "OrvaneKit/WindowSearch/SearchRanker.h"
#include "OrvaneKit/WindowSearch/Stopwords.h"
#include "OrvaneKit/WindowSearch/WindowSearchMatch.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "OrvanePlatform/X11/X11WindowCapturer.h"
#include "OrvanePlatform/X11/XDisplay.h"
#include "OrvaneSearch/Assembly/TextEmbedderChoice.h"
#include "OrvaneApp/Backend/DesktopBackend.h"
#include "OrvaneSearch/Assembly/WindowSearchAssembly.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Window {
  const char* title;
  const char* text;
};
using Terminal = Window;  // outside this namespace Window is X11's

const Window kWindows[] = {
    {"python3 train.py",
     "$ python3 train.py --epochs 20\n"
     "Loading dataset from data/images ...\n"
     "Traceback (most recent call last):\n"
     "  File \"train.py\", line 48, in <module>\n"
     "    model.fit(loader)\n"
     "  File \"model.py\", line 112, in fit\n"
     "    loss = criterion(out, labels)\n"
     "RuntimeError: CUDA out of memory. Tried to\n"
     "allocate 2.00 GiB\n"},
    {"git log",
     "commit 9f3c2ab  (HEAD -> main)\n"
     "Author: Lena Park\n"
     "    Fix crash when the config file is empty\n"
     "commit 41d07e5\n"
     "Author: Tom Reyes\n"
     "    Add dark mode to the settings page\n"
     "commit 7be1190\n"
     "Author: Lena Park\n"
     "    Bump version to 2.4.1\n"},
    {"Draft: Birthday dinner",
     "To: margaret@example.org\n"
     "Subject: Birthday dinner on Saturday\n"
     "Dear Margaret,\n"
     "Thank you for the lovely card. We would love\n"
     "to come to the dinner on Saturday at seven.\n"
     "Shall I bring a dessert? Peter suggests a\n"
     "lemon tart.\n"
     "Warm wishes, Anna\n"},
    {"shopping.txt",
     "SHOPPING\n"
     "- milk (2 litres)\n"
     "- eggs, a dozen\n"
     "- sourdough bread\n"
     "- bananas\n"
     "- washing-up liquid\n"
     "- coffee beans\n"
     "- tomatoes and basil\n"
     "- toilet paper\n"},
    {"todo.md",
     "# TODO this week\n"
     "[ ] (A) renew passport before March\n"
     "[ ] (A) pay electricity bill\n"
     "[ ] (B) fix the leaking kitchen tap\n"
     "[x] (B) return library books\n"
     "[ ] (C) sort out the garage\n"
     "[ ] (C) call the dentist for a check-up\n"},
    {"departures - Central Station",
     "DEPARTURES   Central Station\n"
     "Time   Destination     Platform\n"
     "08:12  Brighton        4\n"
     "08:25  Oxford          7   delayed\n"
     "08:40  Cambridge       2\n"
     "09:05  Manchester      11\n"
     "09:18  Edinburgh       1   cancelled\n"},
    {"chess - game 12",
     "[Event \"Club championship\"]\n"
     "[White \"Okafor\"] [Black \"Lindqvist\"]\n"
     "1. e4 c5 2. Nf3 d6 3. d4 cxd4\n"
     "4. Nxd4 Nf6 5. Nc3 a6\n"
     "Sicilian Defence, Najdorf Variation\n"
     "White to move. Evaluation +0.3\n"},
    {"poem.txt",
     "The Lake at Evening\n"
     "\n"
     "The water holds the last of light,\n"
     "a heron waits upon the stone;\n"
     "I still have far to walk tonight\n"
     "and every road leads home alone.\n"},
    {"weather",
     "Weather for Bristol\n"
     "Today     light rain     12 C\n"
     "Thursday  cloudy          9 C\n"
     "Friday    sunny spells   11 C\n"
     "Saturday  strong winds    7 C\n"
     "Humidity 81%   Wind 24 km/h SW\n"},
    {"psql sales",
     "sales=# SELECT region, SUM(amount) AS total\n"
     "sales-#   FROM orders WHERE year = 2026\n"
     "sales-#   GROUP BY region ORDER BY total DESC;\n"
     " region | total\n"
     "--------+--------\n"
     " north  | 412300\n"
     " south  | 298150\n"
     " west   | 187920\n"
     "(3 rows)\n"},
    {"lentil soup",
     "Red Lentil Soup (serves 4)\n"
     "250 g red lentils, rinsed\n"
     "1 onion, 2 carrots, 2 cloves garlic\n"
     "1 tsp cumin, 1 litre vegetable stock\n"
     "Fry the onion until soft, add the rest,\n"
     "simmer for 25 minutes, then blend.\n"
     "Season with lemon juice and salt.\n"},
    {"cargo build",
     "$ cargo build\n"
     "   Compiling parser v0.3.0\n"
     "error[E0502]: cannot borrow `tokens` as mutable\n"
     "because it is also borrowed as immutable\n"
     "  --> src/lexer.rs:41:9\n"
     "   |\n"
     "41 |     tokens.push(next);\n"
     "   |     ^^^^^^ mutable borrow occurs here\n"
     "error: could not compile `parser`\n"},
    {"top",
     "top - 14:02:11 up 3 days, load average: 2.41\n"
     "Tasks: 212 total, 2 running\n"
     "%Cpu(s): 37.5 us, 4.1 sy, 58.0 id\n"
     "MiB Mem: 15892 total, 2104 free\n"
     "  PID USER  %CPU %MEM COMMAND\n"
     " 4412 anna  92.0 12.3 ffmpeg\n"
     " 1203 anna   8.1  4.0 firefox\n"
     "  877 root   1.2  0.3 Xorg\n"},
    {"df -h",
     "$ df -h\n"
     "Filesystem  Size  Used Avail Use% Mounted on\n"
     "/dev/sda1   234G  221G   13G  95% /\n"
     "/dev/sdb1   1.8T  640G  1.1T  37% /backup\n"
     "tmpfs       7.8G  2.1M  7.8G   1% /tmp\n"},
    {"standup notes",
     "Standup - Tuesday\n"
     "Priya: finished the login page redesign\n"
     "Marco: blocked on the payment API keys\n"
     "Sam: writing tests for the export feature\n"
     "Decision: release moves to Friday\n"
     "Action: Marco to email the vendor\n"},
    {"budget-2026.csv",
     "month,rent,groceries,transport,savings\n"
     "January,950,310,85,200\n"
     "February,950,295,90,250\n"
     "March,950,342,78,150\n"
     "Total spent so far: 4,245\n"},
    {"training log",
     "RUNNING LOG\n"
     "Mon  5 km easy        27:40\n"
     "Wed  intervals 6x400m\n"
     "Sat  long run 14 km   1:19:05\n"
     "Sun  rest, stretching\n"
     "Next race: city half marathon, April 12\n"},
    {"booking confirmation",
     "Booking reference: QX7P2L\n"
     "Passenger: Anna Berg\n"
     "Flight LH 2041  Munich -> Lisbon\n"
     "Depart 17 Jan 2027 06:55  Gate B14\n"
     "Seat 23C   Baggage 1 x 23 kg\n"
     "Please arrive two hours before departure.\n"},
    {"reading list",
     "BOOKS TO READ\n"
     "The Left Hand of Darkness - Le Guin\n"
     "Middlemarch - George Eliot\n"
     "Thinking, Fast and Slow - Kahneman\n"
     "The Overstory - Richard Powers\n"
     "Currently reading: Middlemarch, page 212\n"},
    {"calendar - week 51",
     "Week 51\n"
     "Mon 10:00  dentist appointment\n"
     "Tue 18:30  choir rehearsal\n"
     "Wed 12:00  lunch with Jonas\n"
     "Thu 09:00  quarterly review\n"
     "Fri 20:00  office party\n"},
    {"ping",
     "$ ping -c 4 example.com\n"
     "64 bytes from 93.184.216.34: icmp_seq=1 time=12.4 ms\n"
     "64 bytes from 93.184.216.34: icmp_seq=2 time=11.9 ms\n"
     "64 bytes from 93.184.216.34: icmp_seq=3 time=48.0 ms\n"
     "--- example.com ping statistics ---\n"
     "4 packets transmitted, 3 received, 25% packet loss\n"},
    {"contacts",
     "CONTACTS\n"
     "Plumber    Dave Miller   0161 555 0142\n"
     "Vet        Dr. Chen      0161 555 0199\n"
     "Landlord   Mrs. Hughes   0161 555 0177\n"
     "School     Office        0161 555 0110\n"},
};
constexpr int kWindowCount = static_cast<int>(std::size(kWindows));

enum class QueryClass { words, titles, vague, paraphrases };
constexpr const char* kClassNames[] = {"words shown", "titles", "vague", "paraphrases"};

struct Query {
  QueryClass kind;
  const char* text;
  int window;
};

// Written before any tuning; the ranker was then changed without editing them.
const Query kQueries[] = {
    {QueryClass::words, "CUDA out of memory", 0},
    {QueryClass::words, "dark mode to the settings page", 1},
    {QueryClass::words, "lemon tart", 2},
    {QueryClass::words, "sourdough bread", 3},
    {QueryClass::words, "renew passport", 4},
    {QueryClass::words, "Manchester platform 11", 5},
    {QueryClass::words, "Najdorf Variation", 6},
    {QueryClass::words, "a heron waits upon the stone", 7},
    {QueryClass::words, "strong winds", 8},
    {QueryClass::words, "GROUP BY region", 9},
    {QueryClass::words, "vegetable stock", 10},
    {QueryClass::words, "cannot borrow tokens as mutable", 11},
    {QueryClass::words, "ffmpeg", 12},
    {QueryClass::words, "/backup", 13},
    {QueryClass::words, "payment API keys", 14},
    {QueryClass::words, "groceries", 15},
    {QueryClass::words, "intervals", 16},
    {QueryClass::words, "booking reference QX7P2L", 17},
    {QueryClass::words, "Middlemarch", 18},
    {QueryClass::words, "choir rehearsal", 19},

    {QueryClass::titles, "train.py", 0},
    {QueryClass::titles, "git log", 1},
    {QueryClass::titles, "birthday dinner", 2},
    {QueryClass::titles, "shopping.txt", 3},
    {QueryClass::titles, "todo.md", 4},
    {QueryClass::titles, "departures", 5},
    {QueryClass::titles, "chess game", 6},
    {QueryClass::titles, "poem", 7},
    {QueryClass::titles, "weather", 8},
    {QueryClass::titles, "psql", 9},
    {QueryClass::titles, "cargo build", 11},
    {QueryClass::titles, "df -h", 13},

    {QueryClass::vague, "the python error", 0},
    {QueryClass::vague, "the commits", 1},
    {QueryClass::vague, "the letter to Margaret", 2},
    {QueryClass::vague, "the shopping", 3},
    {QueryClass::vague, "my tasks", 4},
    {QueryClass::vague, "the trains", 5},
    {QueryClass::vague, "the chess thing", 6},
    {QueryClass::vague, "the rust thing", 11},
    {QueryClass::vague, "the database", 9},
    {QueryClass::vague, "the soup", 10},
    {QueryClass::vague, "the running stuff", 16},
    {QueryClass::vague, "my flight", 17},
    {QueryClass::vague, "the books", 18},
    {QueryClass::vague, "the network test", 20},

    {QueryClass::paraphrases, "what do I need to buy at the store", 3},
    {QueryClass::paraphrases, "chores I still have to do", 4},
    {QueryClass::paraphrases, "forecast for the coming days", 8},
    {QueryClass::paraphrases, "when does the next train leave", 5},
    {QueryClass::paraphrases, "the program ran out of GPU memory", 0},
    {QueryClass::paraphrases, "recent changes to the code repository", 1},
    {QueryClass::paraphrases, "reply about the party invitation", 2},
    {QueryClass::paraphrases, "a game of chess in progress", 6},
    {QueryClass::paraphrases, "verse about a bird by the water", 7},
    {QueryClass::paraphrases, "total revenue per area", 9},
    {QueryClass::paraphrases, "how to cook a vegetarian dinner", 10},
    {QueryClass::paraphrases, "compiler complaining about ownership", 11},
    {QueryClass::paraphrases, "which process is using the processor", 12},
    {QueryClass::paraphrases, "my hard drive is almost full", 13},
    {QueryClass::paraphrases, "what the team said this morning", 14},
    {QueryClass::paraphrases, "how much money I spend each month", 15},
    {QueryClass::paraphrases, "preparing for the race", 16},
    {QueryClass::paraphrases, "details of my trip to Portugal", 17},
    {QueryClass::paraphrases, "novels I want to read", 18},
    {QueryClass::paraphrases, "what appointments I have this week", 19},
    {QueryClass::paraphrases, "is my connection unstable", 20},
    {QueryClass::paraphrases, "who do I call when a pipe bursts", 21},
};

// Held out: written after the queries above and before the matching rule and
// the word weights were changed again; never looked at while tuning. The
// bench prints their figures apart from the tuned ones.
const Query kHeldOutQueries[] = {
    {QueryClass::words, "Tried to allocate 2.00 GiB", 0},
    {QueryClass::words, "Bump version to 2.4.1", 1},
    {QueryClass::words, "Thank you for the lovely card", 2},
    {QueryClass::words, "washing-up liquid", 3},
    {QueryClass::words, "leaking kitchen tap", 4},
    {QueryClass::words, "Edinburgh cancelled", 5},
    {QueryClass::words, "Club championship", 6},
    {QueryClass::words, "every road leads home alone", 7},
    {QueryClass::words, "Humidity 81%", 8},
    {QueryClass::words, "SUM(amount)", 9},
    {QueryClass::words, "red lentils rinsed", 10},
    {QueryClass::words, "could not compile parser", 11},
    {QueryClass::words, "load average", 12},
    {QueryClass::words, "Mounted on", 13},
    {QueryClass::words, "release moves to Friday", 14},
    {QueryClass::words, "Total spent so far", 15},
    {QueryClass::words, "city half marathon", 16},
    {QueryClass::words, "Munich -> Lisbon", 17},
    {QueryClass::words, "The Left Hand of Darkness", 18},
    {QueryClass::words, "quarterly review", 19},
    {QueryClass::words, "packet loss", 20},
    {QueryClass::words, "Mrs. Hughes", 21},

    {QueryClass::titles, "contacts", 21},
    {QueryClass::titles, "budget csv", 15},
    {QueryClass::titles, "standup", 14},
    {QueryClass::titles, "calendar", 19},
    {QueryClass::titles, "top", 12},

    {QueryClass::vague, "the spreadsheet", 15},
    {QueryClass::vague, "the meeting notes", 14},
    {QueryClass::vague, "the phone numbers", 21},
    {QueryClass::vague, "the disk usage", 13},
    {QueryClass::vague, "the recipe", 10},
    {QueryClass::vague, "the verses", 7},

    {QueryClass::paraphrases, "the traceback from the training script", 0},
    {QueryClass::paraphrases, "who changed what in the project history", 1},
    {QueryClass::paraphrases, "email accepting an invitation to eat", 2},
    {QueryClass::paraphrases, "groceries I have to pick up", 3},
    {QueryClass::paraphrases, "things to get done around the house", 4},
    {QueryClass::paraphrases, "trains leaving from the station this morning", 5},
    {QueryClass::paraphrases, "opening moves of a board game", 6},
    {QueryClass::paraphrases, "rhyming lines about dusk", 7},
    {QueryClass::paraphrases, "is it going to rain", 8},
    {QueryClass::paraphrases, "sales numbers grouped by territory", 9},
    {QueryClass::paraphrases, "a warm bowl of something with carrots and cumin", 10},
    {QueryClass::paraphrases, "borrow checker error in my code", 11},
    {QueryClass::paraphrases, "what is eating my cpu", 12},
    {QueryClass::paraphrases, "free space left on my drives", 13},
    {QueryClass::paraphrases, "who is stuck waiting on something", 14},
    {QueryClass::paraphrases, "rent and savings per month", 15},
    {QueryClass::paraphrases, "how far I jogged this week", 16},
    {QueryClass::paraphrases, "my plane ticket and seat number", 17},
    {QueryClass::paraphrases, "books on my list", 18},
    {QueryClass::paraphrases, "my schedule for the week", 19},
    {QueryClass::paraphrases, "is the website reachable", 20},
    {QueryClass::paraphrases, "who to phone about a sick dog", 21},
};

// Held out as well: made-up queries, some sharing one word with a window
// ("coffee", "passport", "platform", "lemon", "still").
const char* const kHeldOutNonsense[] = {
    "marmalade asteroid referee", "tuba iceberg parliament",   "flamingo hologram canoe",
    "accordion glacier wizard",   "pelican origami thunder",   "giraffe velvet catapult",
    "badger sonata lantern",      "octopus tapestry meteor",   "hedgehog opera compass",
    "llama chandelier blizzard",  "kangaroo coffee telescope", "opera volcano passport",
    "mermaid platform cathedral", "harpoon lemon symphony",    "still waiting for the dragon",
};

// The second held-out set: written after the first held-out set had been
// looked at and before the matching rule was chosen again; run once, then
// tuned on as well. Windows of the three-window desktops are asked for often, so
// that those desktops have figures of their own.
const Query kSecondHeldOutQueries[] = {
    {QueryClass::words, "Lena Park", 1},
    {QueryClass::words, "config file is empty", 1},
    {QueryClass::words, "shall I bring a dessert", 2},
    {QueryClass::words, "Saturday at seven", 2},
    {QueryClass::words, "sunny spells", 8},
    {QueryClass::words, "1 tsp cumin", 10},
    {QueryClass::words, "src/lexer.rs", 11},
    {QueryClass::words, "packets transmitted", 20},

    {QueryClass::vague, "the git history", 1},
    {QueryClass::vague, "the email draft", 2},
    {QueryClass::vague, "the forecast", 8},
    {QueryClass::vague, "the cooking instructions", 10},
    {QueryClass::vague, "the compile error", 11},
    {QueryClass::vague, "the ping output", 20},
    {QueryClass::vague, "the process list", 12},
    {QueryClass::vague, "my run times", 16},

    {QueryClass::paraphrases, "who wrote the latest commit", 1},
    {QueryClass::paraphrases, "what should I bring to Margaret's", 2},
    {QueryClass::paraphrases, "will I need a jacket this weekend", 8},
    {QueryClass::paraphrases, "how long to simmer the soup", 10},
    {QueryClass::paraphrases, "rust won't let me change the vector", 11},
    {QueryClass::paraphrases, "how long the round trip to the server takes", 20},
    {QueryClass::paraphrases, "the python script crashed", 0},
    {QueryClass::paraphrases, "when is the office party", 19},
    {QueryClass::paraphrases, "how much did we sell in the north", 9},
    {QueryClass::paraphrases, "loo roll and milk", 3},
    {QueryClass::paraphrases, "which platform for the Oxford train", 5},
    {QueryClass::paraphrases, "who is emailing the supplier", 14},
    {QueryClass::paraphrases, "the number for the vet", 21},
};

// The second held-out set's made-up queries: single everyday words and short
// phrases about nothing any window shows.
const char* const kSecondHeldOutNonsense[] = {
    "trampoline",
    "dinosaur",
    "wallpaper",
    "pyjamas",
    "lava lamp",
    "tarot cards",
    "the parrot's cage",
    "a sandcastle competition",
    "tattoo ideas",
    "where did I park the spaceship",
    "unicorn glitter stickers",
    "skateboard ramp blueprint",
    "porcupine umbrella",
    "karaoke night with the hamster",
    "crochet dragon pattern",
    "snorkel and flippers",
    "my pet tortoise",
    "alpaca wool slippers",
    "bowling league",
    "ventriloquist puppet",
};

// The third held-out set: written after the second had been run once and
// before the matching rule was chosen again; never used to choose it.
const Query kThirdHeldOutQueries[] = {
    {QueryClass::words, "Tom Reyes", 1},
    {QueryClass::words, "Warm wishes, Anna", 2},
    {QueryClass::words, "light rain", 8},
    {QueryClass::words, "simmer for 25 minutes", 10},
    {QueryClass::words, "mutable borrow occurs here", 11},
    {QueryClass::words, "example.com", 20},
    {QueryClass::words, "coffee beans", 3},
    {QueryClass::words, "sort out the garage", 4},
    {QueryClass::words, "Brighton", 5},
    {QueryClass::words, "Sicilian Defence", 6},
    {QueryClass::words, "The Lake at Evening", 7},
    {QueryClass::words, "ORDER BY total DESC", 9},
    {QueryClass::words, "firefox", 12},
    {QueryClass::words, "login page redesign", 14},
    {QueryClass::words, "long run 14 km", 16},
    {QueryClass::words, "Dave Miller", 21},

    {QueryClass::vague, "the git window", 1},
    {QueryClass::vague, "the birthday email", 2},
    {QueryClass::vague, "the weather report", 8},
    {QueryClass::vague, "the soup thing", 10},
    {QueryClass::vague, "the cargo output", 11},
    {QueryClass::vague, "the latency check", 20},
    {QueryClass::vague, "that poem", 7},

    {QueryClass::paraphrases, "who authored the dark mode change", 1},
    {QueryClass::paraphrases, "dinner plans with Margaret", 2},
    {QueryClass::paraphrases, "how hot will it be on Friday", 8},
    {QueryClass::paraphrases, "what goes into the lentil dish", 10},
    {QueryClass::paraphrases, "the build that failed", 11},
    {QueryClass::paraphrases, "is the server dropping packets", 20},
    {QueryClass::paraphrases, "which partition is nearly full", 13},
    {QueryClass::paraphrases, "when do I leave for the airport", 17},
    {QueryClass::paraphrases, "what I owe for electricity", 4},
};

// The third held-out set's made-up queries.
const char* const kThirdHeldOutNonsense[] = {
    "igloo",
    "typewriter",
    "periscope",
    "tambourine",
    "fireworks",
    "toboggan",
    "yoga mat",
    "treasure map",
    "haunted house",
    "robot vacuum",
    "magic tricks",
    "hot air balloon",
    "bubble wrap",
    "a broken kite",
    "zombie apocalypse plan",
    "moon landing footage",
    "scuba diving licence",
    "sock puppet theatre",
    "the ghost in the attic",
    "pirate ship anchor",
};

// Queries no window answers: the picker should say so. The first four were
// there when the matching rule was first chosen; the rest were written before
// it was changed again.
const char* const kNonsense[] = {"zebra spaceship quantum", "purple volcano jazz", "xylophone marathon galaxy",
                                 "glacier trombone pineapple", "banana helicopter sonnet", "orange tractor philosophy",
                                 "violin desert submarine", "cactus saxophone nebula", "walrus bicycle algebra",
                                 "penguin lighthouse tornado"};

// A small desktop: one terminal of prose and five shells that show little
// more than a prompt. Its near-empty windows resemble every query alike and
// little, so the prose stands out for any query at all.
const Window kSmallWindows[] = {
    {"letter.txt",
     "Dear Margaret,\n"
     "Thank you so much for the birthday card, it\n"
     "arrived this morning and made my day. The garden\n"
     "is finally coming back to life after the long\n"
     "winter: the tulips are out and the apple tree is\n"
     "in blossom. Peter has started building the new\n"
     "shed at the back, and the children spend every\n"
     "afternoon down by the river. We would love to\n"
     "visit you in June if that still suits you.\n"
     "With love, Anna\n"},
    {"anna@desk: ~", "anna@desk:~$ "},
    {"anna@desk: ~/Downloads", "anna@desk:~$ cd Downloads\nanna@desk:~/Downloads$ "},
    {"anna@desk: ~/src", "anna@desk:~/src$ ls\nMakefile  README.md  main.c\nanna@desk:~/src$ "},
    {"anna@desk: /tmp", "anna@desk:~$ cd /tmp\nanna@desk:/tmp$ "},
    {"xterm", "$ "},
};

const Query kSmallQueries[] = {
    {QueryClass::vague, "the letter to Margaret", 0},
    {QueryClass::vague, "the shell in my source folder", 3},
    {QueryClass::paraphrases, "thank you note for the birthday card", 0},
    {QueryClass::paraphrases, "the letter about the garden and the shed", 0},
    {QueryClass::paraphrases, "message about visiting in June", 0},
    {QueryClass::paraphrases, "where I wrote about the tulips and the apple tree", 0},
};

// Held out for the small desktop.
const Query kHeldOutSmallQueries[] = {
    {QueryClass::paraphrases, "the letter where Peter builds a shed", 0},
    {QueryClass::paraphrases, "writing about spring flowers", 0},
    {QueryClass::paraphrases, "children playing by the river", 0},
    {QueryClass::vague, "my note to Margaret about the garden", 0},
    {QueryClass::vague, "the downloads folder", 2},
    {QueryClass::vague, "terminal in tmp", 4},
    {QueryClass::words, "main.c", 3},
};

// The second held-out set for the small desktop.
const Query kSecondHeldOutSmallQueries[] = {
    {QueryClass::paraphrases, "the letter about our summer visit", 0},
    {QueryClass::words, "blossom on the apple tree", 0},
    {QueryClass::vague, "Peter's new shed", 0},
    {QueryClass::vague, "the shell where I listed the Makefile", 3},
    {QueryClass::vague, "the README in src", 3},
};

// The third held-out set for the small desktop.
const Query kThirdHeldOutSmallQueries[] = {
    {QueryClass::paraphrases, "the letter mentioning the children", 0},
    {QueryClass::paraphrases, "a long winter and tulips", 0},
    {QueryClass::vague, "the temporary directory shell", 4},
    {QueryClass::vague, "the terminal where I went into Downloads", 2},
};

// Desktops of three windows, taken from the large one; their queries are
// those of the large desktop that ask for one of them.
const int kThreeWindowDesktops[][3] = {{2, 8, 11}, {1, 10, 20}};

struct Desktop {
  std::unique_ptr<test::XvfbDisplay> display;
  std::vector<test::ChildProcess> terminals;
  std::filesystem::path folder;
};

// Terminals of `windows`, `columns` to a row, on a private display.
std::optional<Desktop> startDesktop(std::span<const Window> windows, int width, int height, int columns) {
  test::XvfbDisplay::Options options;
  options.width = width;
  options.height = height;
  options.windowManager = test::XvfbDisplay::WindowManager::openbox;
  auto display = test::XvfbDisplay::start(options);
  if (!display) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", display.error().c_str());
    return std::nullopt;
  }
  Desktop desktop{std::move(*display), {}, std::filesystem::temp_directory_path() / fmt::format("wsq-{}", getpid())};
  std::filesystem::create_directories(desktop.folder);
  auto x = desktop.display->connect();
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto file = desktop.folder / fmt::format("{}.txt", i);
    std::ofstream(file) << windows[i].text;
    const std::string script = fmt::format("cat '{}'; exec sleep 3600", file.string());
    const int column = static_cast<int>(i) % columns;
    const int row = static_cast<int>(i) / columns;
    auto child = test::ChildProcess::start({"xterm", "-display", desktop.display->name(), "-fa", "DejaVu Sans Mono",
                                            "-fs", "11", "+sb", "-geometry",
                                            fmt::format("54x12+{}+{}", 10 + column * 535, 10 + row * 355), "-T",
                                            windows[i].title, "-e", "sh", "-c", script});
    if (!child) return std::nullopt;
    desktop.terminals.push_back(std::move(*child));
  }
  const Atom clientList = XInternAtom(x.get(), "_NET_CLIENT_LIST", False);
  test::waitUntil(x.get(), 20s, [&] {
    auto clients = readLongProperty(x.get(), DefaultRootWindow(x.get()), clientList, XA_WINDOW);
    return clients && clients->size() >= windows.size();
  });
  // Let the terminals draw their text before the first capture.
  std::this_thread::sleep_for(1500ms);
  return desktop;
}

// A desktop indexed once by the assembled runtime, or read back from a cache
// written by an earlier run (--cache DIR), which skips Xvfb and the analysis.
struct Scene {
  std::optional<Desktop> desktop;
  std::shared_ptr<WindowSearchRuntime> runtime;
  std::vector<WindowIndexEntry> entries;
  std::map<std::uint32_t, int> windowOf;
  double indexMs = 0;

  ~Scene() {
    if (!runtime) return;
    runtime->stop();
    runtime->waitUntilIdle();
    if (desktop) std::filesystem::remove_all(desktop->folder);
  }
};

bool mapWindows(Scene& scene, std::span<const Window> windows) {
  for (const auto& entry : scene.entries) {
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (entry.ref.title && *entry.ref.title == windows[i].title) {
        scene.windowOf[entry.ref.windowID] = static_cast<int>(i);
      }
    }
  }
  if (scene.windowOf.size() != windows.size()) {
    std::fprintf(stderr, "found %zu of %zu windows in the index\n", scene.windowOf.size(), windows.size());
    return false;
  }
  return true;
}

std::unique_ptr<Scene> indexScene(std::span<const Window> windows, int width, int height, int columns,
                                  const std::optional<std::filesystem::path>& cache) {
  auto scene = std::make_unique<Scene>();
  if (cache && std::filesystem::exists(*cache)) {
    std::ifstream in(*cache);
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_array()) {
      for (const auto& element : json) {
        if (auto entry = WindowIndexEntry::fromJSON(element)) scene->entries.push_back(std::move(*entry));
      }
      if (mapWindows(*scene, windows)) return scene;
    }
    scene = std::make_unique<Scene>();
  }
  scene->desktop = startDesktop(windows, width, height, columns);
  if (!scene->desktop) return nullptr;
  setenv("DISPLAY", scene->desktop->display->name().c_str(), 1);

  WindowSearchConfiguration section;
  section.enabled = true;
  section.observability = ObservabilityTier::silent;
  section.captureOnSearch = true;
  scene->runtime = WindowSearchAssembly::makeRuntime(section, noInferenceTransport(), DesktopBackend::x11Services());
  scene->runtime->start();
  const auto indexStart = Clock::now();
  scene->runtime->search("index every window");
  scene->indexMs = std::chrono::duration<double, std::milli>(Clock::now() - indexStart).count();
  scene->entries = scene->runtime->indexEntries();
  if (!mapWindows(*scene, windows)) return nullptr;
  if (cache) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& entry : scene->entries) list.push_back(entry.toJSON());
    std::filesystem::create_directories(cache->parent_path());
    std::ofstream(*cache) << list.dump();
  }
  return scene;
}

struct Tally {
  int count = 0;
  int top1 = 0;
  int top3 = 0;
};

std::string percent(int part, int whole) {
  return fmt::format("{:2}/{:2} {:3.0f} %", part, whole, whole > 0 ? 100.0 * part / whole : 0.0);
}

void dump(const std::filesystem::path& folder, const std::vector<WindowIndexEntry>& entries,
          const std::map<std::uint32_t, int>& windowOf) {
  std::filesystem::create_directories(folder);
  X11WindowCapturer capturer(0.5);
  for (const auto& entry : entries) {
    const auto found = windowOf.find(entry.ref.windowID);
    if (found == windowOf.end()) continue;
    const int i = found->second;
    std::ofstream(folder / fmt::format("{:02}-ours.txt", i)) << entry.ocrText << "\n";
    auto image = capturer.snapshot(entry.ref);
    if (!image || !image->handle.pixelRows()) continue;
    const auto encoded = LibpngImageCodec().encodePixels(*image->handle.pixelRows());
    if (!encoded) continue;
    const auto png = folder / fmt::format("{:02}.png", i);
    const auto& bytes = *encoded;
    std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    auto cli = test::ChildProcess::start(
        {{"tesseract", png.string(), (folder / fmt::format("{:02}-cli", i)).string()}, {{"OMP_THREAD_LIMIT", "1"}}, false, true});
    if (cli) {
      cli->readAll(30s);
      cli->waitForExit(30s);
    }
  }
}

const SearchRanker kRanker(WindowSearchRuntime::rankingWeights, 600);

// One hit's raw scores and how it stands against its background.
std::string signals(const std::vector<SearchRanker::ScoredHit>& scored, const WindowSearchMatch::Evidence& evidence,
                    std::size_t at, WindowSearchMatch::Rule rule) {
  const auto& weights = kRanker.weights();
  const auto& b = scored[at].breakdown;
  const double own = b.semantic / weights.semantic;
  const auto rest = at < evidence.restOfQuery.size() ? evidence.restOfQuery[at] : std::nullopt;
  const auto background =
      at < evidence.unrelated.size() ? evidence.unrelated[at] : WindowSearchMatch::Evidence::Background{};
  const auto query = evidence.query.value_or(WindowSearchMatch::Evidence::Background{});
  return fmt::format(
      "sem {:.3f} background {:.3f}±{:.3f} margin {:+.3f} query {:.3f}±{:.3f} margin {:+.3f} "
      "stand-ins {:+.3f} lex {:.2f} exact {:.2f}{}",
      own, background.mean, background.spread,
      WindowSearchMatch::semanticMargin(rest.value_or(own), background, rule,
                                        rest ? b.lexical / weights.lexical : 0.0),
      query.mean, query.spread, WindowSearchMatch::queryMargin(own, query, rule),
      WindowSearchMatch::standInMargin(own, evidence.standIns, rule), b.lexical / weights.lexical,
      b.exact / weights.exact, rest ? fmt::format(" rest of query {:.3f}", *rest) : "");
}

// What one set of queries gave on one desktop.
struct Figures {
  int queries = 0;
  int top1 = 0;
  int acted = 0;  // ranked first and judged matching: raised
  int madeUp = 0;
  int saidNoMatch = 0;

  void add(const Figures& o) {
    queries += o.queries;
    top1 += o.top1;
    acted += o.acted;
    madeUp += o.madeUp;
    saidNoMatch += o.saidNoMatch;
  }
  double actedShare() const { return top1 > 0 ? static_cast<double>(acted) / top1 : 1.0; }
  double noMatchShare() const { return madeUp > 0 ? static_cast<double>(saidNoMatch) / madeUp : 1.0; }
};

std::string figuresText(const Figures& f) {
  std::string text = fmt::format("top-1 {}, right and acted on {} ({:.0f} % of the rank-1 hits)",
                                 percent(f.top1, f.queries), percent(f.acted, f.queries), 100 * f.actedShare());
  if (f.madeUp > 0) text += fmt::format("; made-up → \"No window matches\" {}", percent(f.saidNoMatch, f.madeUp));
  return text;
}

// One set of queries on one desktop, ranked once; the matching rule is applied
// afterwards, so that several rules can be compared on the same rankings.
// Which queries: the tuned ones, the first and second held-out sets (each
// looked at since, and now tuned on as well) or the third held-out set (never
// tuned on).
enum class Part { tuned, firstHeldOut, secondHeldOut, thirdHeldOut };
constexpr int kPartCount = 4;
constexpr const char* kPartNames[kPartCount] = {"tuned", "held out, first set, now tuned on",
                                                "held out, second set, now tuned on", "held out, third set"};

struct QuerySet {
  std::string desktop;
  Part part = Part::tuned;
  std::span<const Window> windows;
  std::map<std::uint32_t, int> windowOf;
  struct Judged {
    std::optional<Query> query;  // none: a made-up query
    const char* text = nullptr;
    std::vector<SearchRanker::ScoredHit> scored;
    WindowSearchMatch::Evidence evidence;
    std::vector<double> unrelated;  // the query's cosine with each unrelated text
  };
  std::vector<Judged> judged;
};

QuerySet rankSet(std::string desktop, Part part, const std::vector<WindowIndexEntry>& entries,
                 const std::map<std::uint32_t, int>& windowOf, std::span<const Window> windows,
                 const std::vector<Query>& queries, std::span<const char* const> madeUp, Embedding& embedder,
                 const WindowSearchMatch::Reference& reference) {
  QuerySet set{std::move(desktop), part, windows, windowOf, {}};
  const auto now = std::chrono::system_clock::now();
  auto judge = [&](std::optional<Query> query, const char* text) {
    QuerySet::Judged j{query, text, {}, {}, {}};
    const auto vector = embedder.embed(text, {});
    j.scored = kRanker.rankDetailed(text, vector, entries, now);
    j.evidence = WindowSearchMatch::evidence(text, vector, j.scored, reference, embedder, {});
    for (const auto& u : reference.unrelated) {
      j.unrelated.push_back(SearchRanker::cosineSimilarity(vector, u));
    }
    set.judged.push_back(std::move(j));
  };
  for (const Query& query : queries) judge(query, query.text);
  for (const char* text : madeUp) judge(std::nullopt, text);
  return set;
}

// How often the wanted window is ranked first and acted on, and how often a
// made-up query is answered "No window matches"; lists the failures (every
// query with `verbose`).
Figures evaluate(const QuerySet& set, WindowSearchMatch::Rule rule, bool print, bool verbose) {
  Figures f;
  for (const auto& j : set.judged) {
    const auto matches = WindowSearchMatch::matches(j.scored, kRanker.weights(), j.evidence, rule);
    if (j.query) {
      ++f.queries;
      const bool first = !j.scored.empty() && set.windowOf.at(j.scored[0].hit.id()) == j.query->window;
      if (first) ++f.top1;
      if (first && matches[0]) ++f.acted;
      if (print && (verbose || !first || !matches[0])) {
        std::printf("  %s [%s] \"%s\" → %s: %s\n",
                    first ? (matches[0] ? "acted" : "right but judged not matching") : "wrong window first",
                    kClassNames[static_cast<int>(j.query->kind)], j.text,
                    set.windows[set.windowOf.at(j.scored[0].hit.id())].title,
                    signals(j.scored, j.evidence, 0, rule).c_str());
      }
      continue;
    }
    ++f.madeUp;
    const auto first = std::find(matches.begin(), matches.end(), true);
    if (first == matches.end()) ++f.saidNoMatch;
    const std::size_t shown = first == matches.end() ? 0 : static_cast<std::size_t>(first - matches.begin());
    if (print && (first != matches.end() || verbose)) {
      std::printf("  made-up \"%s\" → %s; %s: %s\n", j.text,
                  first == matches.end() ? "\"No window matches\"" : "rows",
                  set.windows[set.windowOf.at(j.scored[shown].hit.id())].title,
                  signals(j.scored, j.evidence, shown, rule).c_str());
    }
  }
  if (print) std::printf("%-35s %s\n", kPartNames[static_cast<int>(set.part)], figuresText(f).c_str());
  return f;
}

std::vector<Query> queriesFor(std::span<const Query> queries, std::span<const int> windows) {
  std::vector<Query> out;
  for (const Query& query : queries) {
    if (std::find(windows.begin(), windows.end(), query.window) != windows.end()) out.push_back(query);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  bool tunedOnly = false;  // while choosing a rule: the held-out figures stay unseen
  bool sweep = false;      // try a grid of rules on the tuned queries
  WindowSearchMatch::Rule rule;  // the runtime's, unless --rule lead,spread,queryDeviations,rank,standInLead
  std::optional<std::filesystem::path> dumpFolder;
  std::optional<std::filesystem::path> cacheFolder;
  std::optional<std::filesystem::path> signalsFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--verbose") verbose = true;
    if (arg == "--dump" && i + 1 < argc) dumpFolder = argv[++i];
    if (arg == "--cache" && i + 1 < argc) cacheFolder = argv[++i];
    if (arg == "--tuned-only") tunedOnly = true;
    if (arg == "--sweep") sweep = true;
    if (arg == "--signals" && i + 1 < argc) signalsFile = argv[++i];
    if (arg == "--rule" && i + 1 < argc) {
      std::sscanf(argv[++i], "%lf,%lf,%lf,%zu,%lf", &rule.lead, &rule.spread, &rule.queryDeviations,
                  &rule.standInRank, &rule.standInLead);
    }
  }
  auto cacheFile = [&](const char* name) -> std::optional<std::filesystem::path> {
    if (!cacheFolder) return std::nullopt;
    return *cacheFolder / name;
  };
  TextEmbedderChoice embedder = makeTextEmbedder();
  const std::vector<Query> tuned(std::begin(kQueries), std::end(kQueries));
  const std::vector<Query> heldOut(std::begin(kHeldOutQueries), std::end(kHeldOutQueries));
  const std::vector<Query> second(std::begin(kSecondHeldOutQueries), std::end(kSecondHeldOutQueries));
  const std::vector<Query> third(std::begin(kThirdHeldOutQueries), std::end(kThirdHeldOutQueries));

  auto large = indexScene(kWindows, 3240, 1440, 6, cacheFile("large.json"));
  if (!large) return 1;
  const std::vector<WindowIndexEntry>& entries = large->entries;
  const std::map<std::uint32_t, int>& windowOf = large->windowOf;
  if (dumpFolder) dump(*dumpFolder, entries, windowOf);
  {
    // The baseline: each window's whole OCR text embedded once.
    std::vector<std::vector<float>> wholeText;
    for (const auto& entry : entries) wholeText.push_back(embedder.embedder->embed(entry.ocrText, {}));

    Tally ours[4], baseline[4];
    double rankerMs = 0, baselineMs = 0;
    const auto now = std::chrono::system_clock::now();
    for (const Query& query : kQueries) {
      const int k = static_cast<int>(query.kind);
      auto start = Clock::now();
      const auto vector = embedder.embedder->embed(query.text, {});
      const auto scored = kRanker.rankDetailed(query.text, vector, entries, now);
      rankerMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      auto rankOf = [&](auto idAt, std::size_t count) {
        for (std::size_t r = 0; r < count; ++r) {
          if (windowOf.at(idAt(r)) == query.window) return static_cast<int>(r);
        }
        return -1;
      };
      const int ourRank = rankOf([&](std::size_t r) { return scored[r].hit.id(); }, scored.size());
      ++ours[k].count;
      if (ourRank == 0) ++ours[k].top1;
      if (ourRank >= 0 && ourRank < 3) ++ours[k].top3;

      start = Clock::now();
      const auto baseVector = embedder.embedder->embed(query.text, {});
      std::vector<std::pair<double, std::uint32_t>> byCosine;
      for (std::size_t e = 0; e < entries.size(); ++e) {
        byCosine.emplace_back(SearchRanker::cosineSimilarity(baseVector, wholeText[e]), entries[e].ref.windowID);
      }
      std::sort(byCosine.begin(), byCosine.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
      baselineMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      const int baseRank = rankOf([&](std::size_t r) { return byCosine[r].second; }, byCosine.size());
      ++baseline[k].count;
      if (baseRank == 0) ++baseline[k].top1;
      if (baseRank >= 0 && baseRank < 3) ++baseline[k].top3;

      if (verbose && ourRank != 0) {
        std::printf("miss [%s] \"%s\" → want \"%s\" (rank %d)\n", kClassNames[k], query.text, kWindows[query.window].title,
                    ourRank + 1);
        for (std::size_t r = 0; r < std::min<std::size_t>(3, scored.size()); ++r) {
          const auto& b = scored[r].breakdown;
          std::printf("    %zu. %-30s fused %.3f  sem %.3f  exact %.3f  lex %.3f  rec %.3f\n", r + 1,
                      kWindows[windowOf.at(scored[r].hit.id())].title, b.fused, b.semantic, b.exact, b.lexical,
                      b.recency);
        }
      }
    }

    const int total = static_cast<int>(std::size(kQueries));
    std::printf("%d windows, %d queries; indexing took %.0f ms\n", kWindowCount, total, large->indexMs);
    std::printf("%-12s | %-14s %-14s | %-14s %-14s\n", "class", "ranker top-1", "top-3", "whole-text top-1", "top-3");
    Tally allOurs, allBase;
    for (int k = 0; k < 4; ++k) {
      std::printf("%-12s | %-14s %-14s | %-16s %-14s\n", kClassNames[k], percent(ours[k].top1, ours[k].count).c_str(),
                  percent(ours[k].top3, ours[k].count).c_str(), percent(baseline[k].top1, baseline[k].count).c_str(),
                  percent(baseline[k].top3, baseline[k].count).c_str());
      allOurs.top1 += ours[k].top1;
      allOurs.top3 += ours[k].top3;
      allBase.top1 += baseline[k].top1;
      allBase.top3 += baseline[k].top3;
    }
    std::printf("%-12s | %-14s %-14s | %-16s %-14s\n", "all", percent(allOurs.top1, total).c_str(),
                percent(allOurs.top3, total).c_str(), percent(allBase.top1, total).c_str(),
                percent(allBase.top3, total).c_str());
    std::printf("time per query (embed + rank): ranker %.2f ms, whole-text baseline %.2f ms\n", rankerMs / total,
                baselineMs / total);
  }

  // The matching rule: goal, on each desktop, right and acted on for 95 % of
  // the rank-1 hits and "No window matches" for 90 % of the made-up queries.
  const auto referenceStart = Clock::now();
  const auto reference = WindowSearchMatch::embedReference(*embedder.embedder, {});
  std::printf("\nthe matching rule's reference texts embedded in %.0f ms (once per runtime)\n",
              std::chrono::duration<double, std::milli>(Clock::now() - referenceStart).count());
  std::vector<QuerySet> sets;
  const std::span<const char* const> madeUp[kPartCount] = {kNonsense, kHeldOutNonsense,
                                                           kSecondHeldOutNonsense, kThirdHeldOutNonsense};
  using PartQueries = std::array<std::vector<Query>, kPartCount>;
  auto every = [&](const std::string& desktop, const std::vector<WindowIndexEntry>& onDesktop,
                   const std::map<std::uint32_t, int>& ids, std::span<const Terminal> windows,
                   const PartQueries& queries) {
    for (int part = 0; part < kPartCount; ++part) {
      sets.push_back(rankSet(desktop, static_cast<Part>(part), onDesktop, ids, windows, queries[part],
                             madeUp[part], *embedder.embedder, reference));
    }
  };
  every(fmt::format("{} windows", kWindowCount), entries, windowOf, kWindows,
        PartQueries{tuned, heldOut, second, third});
  for (const auto& chosen : kThreeWindowDesktops) {
    std::vector<WindowIndexEntry> subset;
    for (const auto& entry : entries) {
      if (std::find(std::begin(chosen), std::end(chosen), windowOf.at(entry.ref.windowID)) != std::end(chosen)) {
        subset.push_back(entry);
      }
    }
    every(fmt::format("3 windows ({}, {}, {})", kWindows[chosen[0]].title, kWindows[chosen[1]].title,
                      kWindows[chosen[2]].title),
          subset, windowOf, kWindows,
          PartQueries{queriesFor(tuned, chosen), queriesFor(heldOut, chosen), queriesFor(second, chosen),
                      queriesFor(third, chosen)});
  }
  auto small = indexScene(kSmallWindows, 1920, 1080, 3, cacheFile("small.json"));
  if (!small) return 1;
  auto all = [](std::span<const Query> q) { return std::vector<Query>(q.begin(), q.end()); };
  every("6 windows (one terminal of prose, five near-empty shells)", small->entries, small->windowOf, kSmallWindows,
        PartQueries{all(kSmallQueries), all(kHeldOutSmallQueries), all(kSecondHeldOutSmallQueries),
                    all(kThirdHeldOutSmallQueries)});

  if (signalsFile) {
    // One line per query and desktop, for looking at the signals elsewhere.
    std::ofstream out(*signalsFile);
    const auto& weights = kRanker.weights();
    for (const auto& set : sets) {
      if (set.part == Part::thirdHeldOut && tunedOnly) continue;
      for (const auto& j : set.judged) {
        nlohmann::ordered_json line;
        line["desktop"] = set.desktop;
        line["part"] = static_cast<int>(set.part);
        line["query"] = j.text;
        line["wanted"] = j.query ? j.query->window : -1;
        line["standIns"] = j.evidence.standIns;
        line["unrelated"] = j.unrelated;
        nlohmann::ordered_json hits = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < j.scored.size(); ++i) {
          const auto& b = j.scored[i].breakdown;
          nlohmann::ordered_json hit;
          hit["window"] = set.windowOf.at(j.scored[i].hit.id());
          hit["sem"] = b.semantic / weights.semantic;
          hit["lex"] = b.lexical / weights.lexical;
          hit["exact"] = b.exact / weights.exact;
          hit["fused"] = b.fused;
          const auto& views = j.scored[i].hit.entry.embeddings.views;
          hit["hasText"] = std::ranges::any_of(views, [](const EmbeddingView& v) {
            return v.kind != EmbeddingView::Kind::title && v.kind != EmbeddingView::Kind::tab;
          });
          if (i < j.evidence.unrelated.size()) {
            hit["mean"] = j.evidence.unrelated[i].mean;
            hit["spread"] = j.evidence.unrelated[i].spread;
          }
          if (i < j.evidence.restOfQuery.size() && j.evidence.restOfQuery[i]) {
            hit["rest"] = *j.evidence.restOfQuery[i];
          }
          hits.push_back(hit);
        }
        line["hits"] = hits;
        out << line.dump() << "\n";
      }
    }
  }

  if (sweep) {
    // Rules tried on the queries tuned on (all but the third held-out set):
    // the worst desktop's figures.
    struct Tried {
      WindowSearchMatch::Rule rule;
      double acted, noMatch, allActed, allNoMatch;
      std::string perDesktop;
    };
    std::vector<Tried> tried;
    // A query background of -10 deviations is as good as none.
    std::vector<WindowSearchMatch::Rule> rules;
    for (double lead : {0.08, 0.1, 0.11, 0.12, 0.14, 0.16, 0.18, 0.2})
      for (double spread : {0.0, 1.0, 1.5, 2.0})
        for (double queryDeviations : {-10.0, 1.8, 2.0, 2.2, 2.4, 2.6})
          for (std::size_t rank : {1, 3, 5})
            for (double standInLead : {0.0, 0.02, 0.05})
              rules.push_back({lead, spread, queryDeviations, rank, standInLead});
    for (const auto& rule : rules) {
      double acted = 1, noMatch = 1;
      Figures all;
      std::string line;
      std::map<std::string, Figures> byDesktop;
      std::vector<std::string> order;
      for (const auto& set : sets) {
        if (set.part == Part::thirdHeldOut) continue;
        if (!byDesktop.contains(set.desktop)) order.push_back(set.desktop);
        byDesktop[set.desktop].add(evaluate(set, rule, false, false));
      }
      for (const auto& name : order) {
        const Figures& f = byDesktop[name];
        acted = std::min(acted, f.actedShare());
        noMatch = std::min(noMatch, f.noMatchShare());
        all.add(f);
        line += fmt::format(" | {}/{} {}/{}", f.acted, f.top1, f.saidNoMatch, f.madeUp);
      }
      tried.push_back({rule, acted, noMatch, all.actedShare(), all.noMatchShare(), line});
    }
    std::sort(tried.begin(), tried.end(), [](const Tried& a, const Tried& b) {
      const double sa = std::min(a.acted - 0.95, a.noMatch - 0.9) + std::min(a.allActed - 0.95, a.allNoMatch - 0.9);
      const double sb = std::min(b.acted - 0.95, b.noMatch - 0.9) + std::min(b.allActed - 0.95, b.allNoMatch - 0.9);
      return sa > sb;
    });
    // --verbose lists every rule tried.
    const std::size_t sweepRows = verbose ? tried.size() : 25;
    for (std::size_t i = 0; i < std::min<std::size_t>(sweepRows, tried.size()); ++i) {
      const auto& t = tried[i];
      std::printf("lead %.2f spread %.1f query %.1f σ stand-in rank %zu lead %+.2f: worst %.0f %% %.0f %%, "
                  "all %.0f %% %.0f %%%s\n",
                  t.rule.lead, t.rule.spread, t.rule.queryDeviations, t.rule.standInRank, t.rule.standInLead,
                  100 * t.acted, 100 * t.noMatch, 100 * t.allActed, 100 * t.allNoMatch, t.perDesktop.c_str());
    }
    return 0;
  }

  // The goal holds per desktop, so the parts tuned on are also summed per
  // desktop, after the desktop's last part.
  Figures sum[kPartCount];
  Figures tunedOn;
  std::string desktop;
  for (const auto& set : sets) {
    if (set.part == Part::thirdHeldOut && tunedOnly) continue;
    if (set.desktop != desktop) std::printf("\nmatching rule, %s:\n", (desktop = set.desktop).c_str());
    const Figures f = evaluate(set, rule, true, verbose);
    sum[static_cast<int>(set.part)].add(f);
    if (set.part != Part::thirdHeldOut) tunedOn.add(f);
    if (set.part == Part::secondHeldOut) {
      std::printf("%-35s %s\n", "all tuned on", figuresText(tunedOn).c_str());
      tunedOn = {};
    }
  }
  std::printf("\n");
  for (int part = 0; part < kPartCount; ++part) {
    if (part == static_cast<int>(Part::thirdHeldOut) && tunedOnly) continue;
    std::printf("all desktops, %-35s %s\n", kPartNames[part], figuresText(sum[part]).c_str());
  }
  return 0;
}
