// How often window search finds the window a person means, on a private Xvfb
// (3240×1440, openbox) with 22 xterms of everyday contents:
//   build/bench/WindowSearchQualityBench [--verbose] [--dump DIR] [--cache DIR]
//                                        [--tuned-only] [--sweep] [--signals FILE]
//                                        [--rule lead,spread,queryDeviations,rank,standInLead,joint]
//                                        [--pieces paragraphs,sentences]
// Every window is captured, recognised and embedded once by the assembled
// runtime; then each query of four classes (words shown in a window, window
// titles, vague references, paraphrases) is ranked by the runtime's ranker and
// by a baseline that embeds each window's whole OCR text once and orders by
// cosine. Prints top-1 and top-3 per class for both and the time per query.
// Then the matching rule, on desktops of 22, 3, 6 and 15 windows (the
// 3-window ones are taken from the 22; the 6 are a terminal of prose and five
// near-empty shells; the 15 are terminals of everyday Linux work, with
// queries of a fifth class, names of what a window shows): how often the
// wanted window is ranked first and acted on (the first three hits judged,
// as the runtime judges them), how often a made-up query is answered "No
// window matches", and how often a query naming the wanted window's title
// still finds it first when that window is unread (iconified). The tuned
// queries were used to choose the rule; so, later, were the first and the
// second held-out sets, each once it had been looked at. The third and
// fourth held-out sets (the fourth with the 15-window desktop's held-out
// queries, and made-up queries near a window's topic) were written before
// the rule was chosen again and never used to choose it; a fifth set, tuned
// on, of made-up queries near a window's topic and right answers sharing no
// word with their window, was written before the rule was chosen once more.
// Each part is reported apart.
// --verbose lists every query with its signals (failures are always listed);
// --dump writes each window's capture, our OCR text and, when the tesseract
// command is installed, its text for the same PNG into DIR; --cache keeps the
// analysed windows in DIR and reads them back on the next run. While a rule
// is being chosen, --tuned-only keeps the held-out sets' figures unseen, --sweep prints the worst desktop's figures for a grid of rules on
// the queries tuned on, and --rule reports one rule instead of the runtime's
// (--verbose with --sweep lists every rule tried). --signals writes every
// query's scores and backgrounds as JSON lines into FILE (with --tuned-only,
// not those of the held-out sets), with each view's score for the first three
// hits and the scores of the query without each content word and of the word
// alone. --pieces embeds every window again from
// its text with at most that many paragraphs and sentences, to see what the
// pieces beyond them add.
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

#include "OrvaneKit/WindowSearch/ChunkCreator.h"
#include "OrvaneKit/WindowSearch/SearchRanker.h"
#include "OrvaneKit/WindowSearch/Stopwords.h"
#include "OrvaneKit/WindowSearch/WindowSearchMatch.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "OrvanePlatform/X11/X11WindowCapturer.h"
#include "OrvanePlatform/X11/XDisplay.h"
#include "OrvaneSearch/Assembly/TextEmbedderChoice.h"
#include "OrvaneApp/Backend/DesktopBackend.h"
#include "OrvaneSearch/Assembly/WindowSearchAssembly.h"
#include "OrvaneSearch/WindowSearchStores.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One terminal to show. A window is known throughout by its position in its desktop's array:
// Query::window, the values of windowOf, the dump's file names and kThreeWindowDesktops all hold
// such positions.
struct Window {
  // Given to xterm with -T and later compared for equality in mapWindows, so titles have to be
  // distinct within one desktop; two windows of one title would both answer to the same position.
  const char* title;
  // Written to a file and shown with cat in a terminal of 54 columns and 12 rows. A text ending in
  // a newline leaves the cursor on a row of its own, so a twelfth line would already scroll the
  // first one out of the capture.
  const char* text;
};
using Terminal = Window;  // outside this namespace Window is X11's

// Queries refer to these by position, so a new window belongs at the end; one put in the middle
// would shift the answers of the queries after it. Six to a row, 22 windows fill rows 0 to 3. A
// fifth row would start at 10 + 4 × 355 = 1430, at the bottom edge of a screen 1440 high, so 24 is
// the most this layout shows.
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
// Taken from the array, so the printed counts and the desktop's name follow when a window is
// added.
constexpr int kWindowCount = static_cast<int>(std::size(kWindows));

// The values index kClassNames and the tallies in main, so the order here and there must agree.
// Besides grouping the figures, titles has an effect in rankSet: such a query is always asked a
// second time with its window unread.
enum class QueryClass { words, titles, vague, paraphrases, names };
// Has to grow with the enum, since main's tallies are arrays of this size indexed by the class.
// The set in kQueries has no names query, so the first table prints that row as 0 of 0.
constexpr int kClassCount = 5;
constexpr const char* kClassNames[kClassCount] = {"words shown", "titles", "vague", "paraphrases", "names"};

// A query with its one right answer. Another window that would also be a fair answer still counts
// as a miss, so the wording has to single out one window of the desktop.
struct Query {
  QueryClass kind;
  const char* text;
  // Position in the array of windows the query is asked on. The three-window desktops keep the
  // large desktop's numbering, so 20 still means ping there although only three entries are
  // ranked.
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

// The fourth held-out set: written before the matching rule and the ranking
// were chosen again and never used to choose either. Made-up queries here
// share a word or a near topic with a window.
const Query kFourthHeldOutQueries[] = {
    {QueryClass::words, "Fix crash when the config file is empty", 1},
    {QueryClass::words, "margaret@example.org", 2},
    {QueryClass::words, "toilet paper", 3},
    {QueryClass::words, "call the dentist", 4},
    {QueryClass::words, "Oxford delayed", 5},
    {QueryClass::words, "Okafor", 6},
    {QueryClass::words, "Wind 24 km/h", 8},
    {QueryClass::words, "Blocked on the payment", 14},
    {QueryClass::words, "Gate B14", 17},
    {QueryClass::words, "Richard Powers", 18},
    {QueryClass::words, "icmp_seq", 20},

    {QueryClass::titles, "lentil soup", 10},
    {QueryClass::titles, "booking confirmation", 17},
    {QueryClass::titles, "reading list", 18},
    {QueryClass::titles, "training log", 16},

    {QueryClass::vague, "the sql query", 9},
    {QueryClass::vague, "my to-do list", 4},
    {QueryClass::vague, "the running log", 16},
    {QueryClass::vague, "the train times", 5},
    {QueryClass::vague, "the boarding pass", 17},
    {QueryClass::vague, "the grocery list", 3},

    {QueryClass::names, "spreadsheet", 15},
    {QueryClass::names, "poetry", 7},
    {QueryClass::names, "forecast", 8},
    {QueryClass::names, "recipe", 10},

    {QueryClass::paraphrases, "the gpu ran out of room while training", 0},
    {QueryClass::paraphrases, "what I wrote back about Saturday's meal", 2},
    {QueryClass::paraphrases, "household jobs still open", 4},
    {QueryClass::paraphrases, "which trains are not running", 5},
    {QueryClass::paraphrases, "will it be windy at the weekend", 8},
    {QueryClass::paraphrases, "the region with the highest sales", 9},
    {QueryClass::paraphrases, "my machine is very busy encoding video", 12},
    {QueryClass::paraphrases, "the root partition is running out of space", 13},
    {QueryClass::paraphrases, "decisions from the daily meeting", 14},
    {QueryClass::paraphrases, "what I spent on food this year", 15},
    {QueryClass::paraphrases, "training for a long distance race", 16},
    {QueryClass::paraphrases, "my seat on the plane to Lisbon", 17},
    {QueryClass::paraphrases, "which book I am halfway through", 18},
    {QueryClass::paraphrases, "when is my choir practice", 19},
    {QueryClass::paraphrases, "the plumber's phone number", 21},
};

// main asks these on the large, the three-window and the six-window desktops alike, so an entry
// must be answered by nothing in kWindows and nothing in kSmallWindows. The everyday desktop has
// lists of its own.
const char* const kFourthHeldOutNonsense[] = {
    "my hotel reservation in Rome",
    "the cat's vaccination reminder",
    "a cake to bake for Sunday",
    "slides for the sales pitch",
    "ski lessons for the kids",
    "the wedding seating chart",
    "guitar tabs for a folk song",
    "my gym membership",
    "tickets for the football final",
    "a letter from the tax office",
};

// The fifth set, tuned on: made-up queries near a window's topic (a
// neighbouring errand, a shared word) and right answers that share no word
// with their window, written before the matching rule was chosen again.
const Query kNearTopicQueries[] = {
    {QueryClass::paraphrases, "stuff to pick up from the supermarket", 3},
    {QueryClass::paraphrases, "the graphics card gave up during the machine learning job", 0},
    {QueryClass::paraphrases, "which rail services run late", 5},
    {QueryClass::paraphrases, "a sweet pudding to take along", 2},
    {QueryClass::paraphrases, "how wet will tomorrow be", 8},
    {QueryClass::paraphrases, "the grandmaster game I'm analysing", 6},
    {QueryClass::paraphrases, "a few lines of verse about nightfall", 7},
    {QueryClass::paraphrases, "my jogging schedule", 16},
    {QueryClass::paraphrases, "the airline ticket", 17},
    {QueryClass::paraphrases, "novels on my wishlist", 18},
    {QueryClass::paraphrases, "a phone number for the animal doctor", 21},
    {QueryClass::paraphrases, "what's in my diary for the coming days", 19},
    {QueryClass::paraphrases, "storage left on the system volume", 13},
    {QueryClass::paraphrases, "what the household costs add up to", 15},
    {QueryClass::paraphrases, "what the developers agreed this morning", 14},
    {QueryClass::paraphrases, "the machine is slow, what's hogging it", 12},
    {QueryClass::paraphrases, "the changelog of the repository", 1},
    {QueryClass::paraphrases, "a vegan stew with legumes", 10},
    {QueryClass::paraphrases, "revenue figures from the database", 9},
    {QueryClass::paraphrases, "the type checker rejects my Rust program", 11},
    {QueryClass::paraphrases, "is the internet connection dropping", 20},
};

// Asked on the six-window desktop too, where "a thank-you card for my teacher" meets a letter that
// thanks for a card. Near misses of this kind are the point: "the chess club membership fees"
// shares two words with the chess window and still has to be answered with no match.
const char* const kNearTopicNonsense[] = {
    "a pasta recipe for tonight",
    "train tickets to Paris for the holidays",
    "the car rental for our trip to Lisbon",
    "my mortgage repayment plan",
    "a thank-you card for my teacher",
    "the swimming pool opening hours",
    "notes from the parents' evening",
    "the chess club membership fees",
    "the electrician's quote for rewiring",
    "a birthday present for my brother",
    "photos from the beach holiday",
    "my pension statement",
    "bus times to the airport",
    "the python tutorial on list comprehensions",
    "the dentist's bill",
};

// A desktop of everyday Linux work: fifteen terminals of another kind than
// the large desktop's, with queries of five classes (names: one word or a few
// names of what a window shows). Written before the matching rule and the
// ranking were chosen again; the first list is tuned on, the held-out one
// never is. Made-up queries share a word or a near topic with a window.
const Window kEverydayWindows[] = {
    {"sam@laptop: ~",
     "$ rsync -av --delete ~/Pictures/ /media/usb/pics/\n"
     "sending incremental file list\n"
     "2026/07-lisbon/IMG_4411.JPG\n"
     "2026/07-lisbon/IMG_4412.JPG\n"
     "2026/08-garden/IMG_4520.JPG\n"
     "sent 1,284,113,920 bytes  received 9,411 bytes\n"
     "total size is 48,201,118,003  speedup is 37.5\n"},
    {"vim shrink.sh",
     "#!/bin/sh\n"
     "# make smaller copies of the photos for the blog\n"
     "mkdir -p small\n"
     "for f in *.jpg; do\n"
     "  convert \"$f\" -resize 50% \"small/$f\"\n"
     "done\n"
     "echo \"done: $(ls small | wc -l) photos\"\n"
     "~\n"
     "\"shrink.sh\" 7L, 164B\n"},
    {"cmus v2.10.0",
     "Artist / Album            Track\n"
     "Miles Davis               So What            9:22\n"
     "  Kind of Blue            Freddie Freeloader 9:46\n"
     "Nina Simone               Feeling Good       2:53\n"
     "Portishead                Roads              5:05\n"
     "> Miles Davis - Kind of Blue - So What\n"
     "playing  03:41 / 09:22  vol: 70  shuffle  repeat\n"},
    {"sam@laptop: ~/thesis",
     "$ pandoc thesis.md -o thesis.pdf --pdf-engine=xelatex\n"
     "[WARNING] Missing character: There is no \u2011 in font\n"
     "[WARNING] Citeproc: citation smith2019 not found\n"
     "$ ls\n"
     "chapters  figures  refs.bib  thesis.md  thesis.pdf\n"
     "$ wc -w thesis.md\n"
     "41877 thesis.md\n"},
    {"sudo apt upgrade",
     "The following packages will be upgraded:\n"
     "  firefox-esr libreoffice-core thunderbird\n"
     "  linux-image-amd64 openssl tzdata\n"
     "6 upgraded, 0 newly installed, 0 to remove\n"
     "Need to get 142 MB of archives.\n"
     "After this operation, 3,072 kB of additional disk\n"
     "space will be used.\n"
     "Do you want to continue? [Y/n]\n"},
    {"weechat #family",
     "19:02 mum | are you all coming for lunch on Sunday?\n"
     "19:04 dad | I'll do the roast, someone bring pudding\n"
     "19:07 ella | we can come but only after 1pm\n"
     "19:09 sam | I'll bring a crumble\n"
     "19:12 mum | lovely, and grandma turns 90 next month\n"
     "19:13 ella | we should get her flowers\n"},
    {"make",
     "$ make\n"
     "cc -Wall -O2 -c src/net.c -o build/net.o\n"
     "src/net.c: In function 'open_socket':\n"
     "src/net.c:88:9: error: implicit declaration of\n"
     "function 'strlcpy' [-Wimplicit-function-declaration]\n"
     "   88 |         strlcpy(addr.sun_path, path, len);\n"
     "make: *** [Makefile:14: build/net.o] Error 1\n"},
    {"less statement-2026-11.txt",
     "CURRENT ACCOUNT  Statement November 2026\n"
     "03 Nov  TESCO STORES 2231          -42.17\n"
     "05 Nov  SALARY NORTHWIND LTD     +2,310.00\n"
     "07 Nov  COUNCIL TAX DD            -148.00\n"
     "12 Nov  SHELL FUEL                 -61.30\n"
     "18 Nov  NETFLIX.COM                -10.99\n"
     "Closing balance                  1,904.55\n"},
    {"systemctl status nginx",
     "x nginx.service - A high performance web server\n"
     "   Loaded: loaded (/lib/systemd/system/nginx.service)\n"
     "   Active: failed (Result: exit-code)\n"
     "nginx[2210]: [emerg] bind() to 0.0.0.0:80 failed\n"
     "(98: Address already in use)\n"
     "systemd[1]: Failed to start nginx.service\n"},
    {"nmcli",
     "$ nmcli device wifi list\n"
     "IN-USE  SSID         CHAN  RATE       SIGNAL  SECURITY\n"
     "*       HomeNet-5G   36    270 Mbit/s  78     WPA2\n"
     "        BTWifi-X     6     54 Mbit/s   41     --\n"
     "        Neighbours   11    130 Mbit/s  23     WPA2\n"
     "        CafeGuest    1     65 Mbit/s   12     --\n"},
    {"newsboat",
     "Feed: LWN.net\n"
     "  1 N  Dec 12  Kernel 6.13 merge window closes\n"
     "  2 N  Dec 11  A new scheduler for realtime tasks\n"
     "  3    Dec 10  Debian votes on the init question\n"
     "  4    Dec 09  Security updates for Tuesday\n"
     "q:Quit ENTER:Open n:Next Unread r:Reload\n"},
    {"ffmpeg",
     "$ ffmpeg -i holiday.mp4 -vf scale=1280:-1 small.mp4\n"
     "Input #0, mov,mp4, from 'holiday.mp4':\n"
     "  Duration: 00:14:32.10, bitrate: 18021 kb/s\n"
     "Stream #0:0: Video: h264 1920x1080, 30 fps\n"
     "frame= 2450 fps= 48 q=28.0 size= 9472kB\n"
     "time=00:01:21.66 bitrate= 950.1kbits/s speed=1.6x\n"},
    {"docker ps",
     "CONTAINER ID  IMAGE         STATUS        NAMES\n"
     "3f2a9c1d0e11  postgres:16   Up 3 hours    db\n"
     "9b1e77aa4c02  redis:7       Up 3 hours    cache\n"
     "c44d0f19b7a3  nextcloud:29  Up 2 minutes  cloud\n"
     "$ docker logs cloud | tail -1\n"
     "Nextcloud was successfully installed\n"},
    {"sensors",
     "coretemp-isa-0000\n"
     "Package id 0:  +86.0 C  (high = +100.0 C)\n"
     "Core 0:        +84.0 C\n"
     "Core 1:        +86.0 C\n"
     "thinkpad-isa-0000\n"
     "fan1:        4950 RPM\n"
     "CPU:          +86.0 C\n"},
    {"lease.txt",
     "TENANCY AGREEMENT\n"
     "The Tenant shall pay a rent of 1,150 pounds on\n"
     "the first day of each calendar month. A deposit\n"
     "of five weeks' rent is held in a protection\n"
     "scheme. The Landlord shall keep the structure,\n"
     "heating and hot water in good repair. Either\n"
     "party may end the tenancy with two months' notice.\n"},
};

// Windows count from 0 in kEverydayWindows here, not in kWindows. Each of the fifteen has one
// query of shown words and one paraphrase, so a window the ranker finds hard shows up in both
// classes. main files this list under Part::tuned.
const Query kEverydayQueries[] = {
    {QueryClass::words, "sending incremental file list", 0},
    {QueryClass::words, "resize 50%", 1},
    {QueryClass::words, "Freddie Freeloader", 2},
    {QueryClass::words, "citation smith2019 not found", 3},
    {QueryClass::words, "linux-image-amd64", 4},
    {QueryClass::words, "grandma turns 90", 5},
    {QueryClass::words, "implicit declaration of function", 6},
    {QueryClass::words, "COUNCIL TAX", 7},
    {QueryClass::words, "Address already in use", 8},
    {QueryClass::words, "HomeNet-5G", 9},
    {QueryClass::words, "merge window", 10},
    {QueryClass::words, "holiday.mp4", 11},
    {QueryClass::words, "postgres:16", 12},
    {QueryClass::words, "coretemp", 13},
    {QueryClass::words, "protection scheme", 14},

    {QueryClass::titles, "shrink.sh", 1},
    {QueryClass::titles, "weechat", 5},
    {QueryClass::titles, "systemctl status", 8},
    {QueryClass::titles, "lease", 14},

    {QueryClass::vague, "the backup", 0},
    {QueryClass::vague, "the family chat", 5},
    {QueryClass::vague, "the build failure", 6},
    {QueryClass::vague, "the wifi networks", 9},
    {QueryClass::vague, "the containers", 12},
    {QueryClass::vague, "the rental contract", 14},

    {QueryClass::names, "music", 2},
    {QueryClass::names, "markdown", 3},
    {QueryClass::names, "firefox thunderbird libreoffice", 4},
    {QueryClass::names, "news", 10},
    {QueryClass::names, "temperatures", 13},

    {QueryClass::paraphrases, "copying my pictures to the usb stick", 0},
    {QueryClass::paraphrases, "script that makes thumbnails of images", 1},
    {QueryClass::paraphrases, "what song is playing", 2},
    {QueryClass::paraphrases, "turning my dissertation into a pdf", 3},
    {QueryClass::paraphrases, "installing system updates", 4},
    {QueryClass::paraphrases, "who is cooking on Sunday", 5},
    {QueryClass::paraphrases, "the C compiler doesn't know a function", 6},
    {QueryClass::paraphrases, "how much money is left in my account", 7},
    {QueryClass::paraphrases, "the web server won't start", 8},
    {QueryClass::paraphrases, "which wireless network has the best signal", 9},
    {QueryClass::paraphrases, "headlines about linux", 10},
    {QueryClass::paraphrases, "making a video file smaller", 11},
    {QueryClass::paraphrases, "which services are running in containers", 12},
    {QueryClass::paraphrases, "is my laptop overheating", 13},
    {QueryClass::paraphrases, "how much notice I have to give my landlord", 14},
};

// Filed beside kEverydayQueries under Part::tuned, and asked on the everyday desktop alone, so an
// entry need only be foreign to those fifteen windows.
const char* const kEverydayNonsense[] = {
    "booking a ski chalet",
    "my dog's grooming appointment",
    "a timetable for baking bread",
    "the marketing presentation",
    "renewing the car insurance",
    "a crossword puzzle",
    "my fantasy football team",
    "the school nativity play",
    "ideas for a garden pond",
    "a knitting pattern for mittens",
};

// main files this list under Part::fourthHeldOut. The place matters: isHeldOut is what keeps a set
// out of the sweep and, with --tuned-only, out of the report and the signals file, and it goes by
// the part alone.
const Query kEverydayHeldOutQueries[] = {
    {QueryClass::words, "/media/usb/pics", 0},
    {QueryClass::words, "smaller copies of the photos", 1},
    {QueryClass::words, "Nina Simone", 2},
    {QueryClass::words, "pdf-engine=xelatex", 3},
    {QueryClass::words, "Need to get 142 MB", 4},
    {QueryClass::words, "bring a crumble", 5},
    {QueryClass::words, "open_socket", 6},
    {QueryClass::words, "Closing balance", 7},
    {QueryClass::words, "bind() to 0.0.0.0:80 failed", 8},
    {QueryClass::words, "CafeGuest", 9},
    {QueryClass::words, "realtime scheduler", 10},
    {QueryClass::words, "Duration: 00:14:32", 11},
    {QueryClass::words, "Nextcloud was successfully installed", 12},
    {QueryClass::words, "fan1", 13},
    {QueryClass::words, "two months' notice", 14},

    {QueryClass::titles, "cmus", 2},
    {QueryClass::titles, "newsboat", 10},
    {QueryClass::titles, "docker ps", 12},
    {QueryClass::titles, "statement", 7},

    {QueryClass::vague, "the photo script", 1},
    {QueryClass::vague, "the music player", 2},
    {QueryClass::vague, "the thesis", 3},
    {QueryClass::vague, "the package upgrade", 4},
    {QueryClass::vague, "the bank statement", 7},
    {QueryClass::vague, "the nginx error", 8},
    {QueryClass::vague, "the video conversion", 11},

    {QueryClass::names, "jazz", 2},
    {QueryClass::names, "pandoc", 3},
    {QueryClass::names, "openssl tzdata", 4},
    {QueryClass::names, "redis postgres nextcloud", 12},
    {QueryClass::names, "fan", 13},

    {QueryClass::paraphrases, "backing up my photos", 0},
    {QueryClass::paraphrases, "shell script to downscale jpgs", 1},
    {QueryClass::paraphrases, "the jazz album I'm listening to", 2},
    {QueryClass::paraphrases, "warnings while building my document", 3},
    {QueryClass::paraphrases, "new versions of my programs to install", 4},
    {QueryClass::paraphrases, "plans for my grandmother's birthday", 5},
    {QueryClass::paraphrases, "compile error in the networking code", 6},
    {QueryClass::paraphrases, "what I paid at the supermarket", 7},
    {QueryClass::paraphrases, "port 80 is taken by something else", 8},
    {QueryClass::paraphrases, "nearby hotspots", 9},
    {QueryClass::paraphrases, "articles I haven't read yet", 10},
    {QueryClass::paraphrases, "re-encoding the holiday film", 11},
    {QueryClass::paraphrases, "is the database container up", 12},
    {QueryClass::paraphrases, "how fast the fan is spinning", 13},
    {QueryClass::paraphrases, "who repairs the boiler in my flat", 14},
};

// Shares the fourth part with kEverydayHeldOutQueries and is kept out of the sweep with it. Some
// entries brush against a window: "my yoga class timetable" has nothing to meet, while "a birthday
// party at the bowling alley" comes near the family chat about a ninetieth birthday.
const char* const kEverydayHeldOutNonsense[] = {
    "flights to Reykjavik in March",
    "the vet appointment for my rabbit",
    "a schedule for icing the wedding cake",
    "quarterly sales slides",
    "a checklist for moving house",
    "sheet music for the piano recital",
    "my yoga class timetable",
    "the lost property office",
    "a birthday party at the bowling alley",
    "tips for growing orchids",
};

// The everyday desktop's part of the fifth set, tuned on.
const Query kEverydayNearTopicQueries[] = {
    {QueryClass::paraphrases, "copying my holiday snaps onto an external drive", 0},
    {QueryClass::paraphrases, "a loop that scales down images", 1},
    {QueryClass::paraphrases, "the tune that's on right now", 2},
    {QueryClass::paraphrases, "my dissertation's length", 3},
    {QueryClass::paraphrases, "software updates waiting for my ok", 4},
    {QueryClass::paraphrases, "what my relatives are saying", 5},
    {QueryClass::paraphrases, "gcc rejecting an undeclared call", 6},
    {QueryClass::paraphrases, "what came in and went out last month", 7},
    {QueryClass::paraphrases, "the website daemon crashed at boot", 8},
    {QueryClass::paraphrases, "which hotspot is strongest", 9},
    {QueryClass::paraphrases, "tech news", 10},
    {QueryClass::paraphrases, "shrinking a movie", 11},
    {QueryClass::paraphrases, "my self-hosted services", 12},
    {QueryClass::paraphrases, "the laptop is running hot", 13},
    {QueryClass::paraphrases, "what I signed when I moved into my flat", 14},
};

// Filed under Part::nearTopic, so the sweep does see these. "the photo album for grandma's
// birthday" touches both the photo windows and the family chat, yet asks for something neither
// shows.
const char* const kEverydayNearTopicNonsense[] = {
    "a playlist for the road trip",
    "the printer is out of ink",
    "my phone contract bill",
    "buying a new laptop charger",
    "the photo album for grandma's birthday",
    "a podcast about gardening",
    "the kids' school report",
    "the bluetooth headphones won't pair",
    "the mortgage offer from the bank",
    "recipes for a Sunday roast",
    "the python virtual environment",
    "a film to watch tonight",
    "the electricity meter reading",
    "booking a table at a restaurant",
    "the broken washing machine",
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

// Five of the six want the letter, the window that stands out for any query; "the shell in my
// source folder" wants window 3 and checks that a near-empty shell can still come first.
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

// A running private desktop. Members are destroyed in reverse order, so the terminals go before
// the display they are drawn on; keep the display declared first. startDesktop also fills the
// struct by position, in this order.
struct Desktop {
  std::unique_ptr<test::XvfbDisplay> display;
  std::vector<test::ChildProcess> terminals;
  // Holds the text files the terminals show. Desktop does not delete it; Scene's destructor does,
  // once the runtime has come to rest.
  std::filesystem::path folder;
};

// Terminals of `windows`, `columns` to a row, on a private display.
std::optional<Desktop> startDesktop(std::span<const Window> windows, int width, int height, int columns) {
  test::XvfbDisplay::Options options;
  options.width = width;
  options.height = height;
  // The wait further down reads _NET_CLIENT_LIST, a root window property that a window manager
  // maintains. On a bare X server nobody would set it and the wait would run to its time limit.
  options.windowManager = test::XvfbDisplay::WindowManager::openbox;
  auto display = test::XvfbDisplay::start(options);
  if (!display) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", display.error().c_str());
    return std::nullopt;
  }
  // The process id keeps two runs of the bench apart. Desktops of one run share the folder, and a
  // later one writes its 0.txt over the earlier one's; a terminal reads its file once, when it
  // starts, so what is already drawn does not change.
  Desktop desktop{std::move(*display), {}, std::filesystem::temp_directory_path() / fmt::format("wsq-{}", getpid())};
  // Succeeds as well when the folder is there already, which is the case for the second desktop
  // started in a run.
  std::filesystem::create_directories(desktop.folder);
  // A connection of the bench's own, used to watch the window manager's list of windows while the
  // terminals come up.
  auto x = desktop.display->connect();
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto file = desktop.folder / fmt::format("{}.txt", i);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the xterm that reads it is started.
    std::ofstream(file) << windows[i].text;
    // The sleep keeps the terminal open without a shell prompt, so the window shows the given text
    // and nothing more. With exec it replaces the shell instead of running as its child. It also
    // bounds the desktop's life: the terminals close after an hour.
    const std::string script = fmt::format("cat '{}'; exec sleep 3600", file.string());
    // Windows fill a row from the left before the next begins. With six columns, window 8 is in
    // column 2 of row 1 and is placed at x = 10 + 2 × 535 = 1080 and y = 10 + 1 × 355 = 365.
    const int column = static_cast<int>(i) % columns;
    const int row = static_cast<int>(i) / columns;
    // Font, size and geometry are fixed here because they decide how large the letters are in the
    // capture, and so what the recognition has to read; changing them changes the figures. +sb
    // turns the scroll bar off. -e has to be the last option, since xterm takes everything after
    // it as the command to run.
    auto child = test::ChildProcess::start({"xterm", "-display", desktop.display->name(), "-fa", "DejaVu Sans Mono",
                                            "-fs", "11", "+sb", "-geometry",
                                            fmt::format("54x12+{}+{}", 10 + column * 535, 10 + row * 355), "-T",
                                            windows[i].title, "-e", "sh", "-c", script});
    // One terminal that cannot be started gives up the whole desktop, as the queries are written
    // for the full set of windows.
    if (!child) return std::nullopt;
    desktop.terminals.push_back(std::move(*child));
  }
  // False asks the server to create the atom if no client has named it yet, so this does not
  // depend on how far openbox has got.
  const Atom clientList = XInternAtom(x.get(), "_NET_CLIENT_LIST", False);
  // The result is not looked at: after 20 seconds the bench goes on with whatever windows exist,
  // and mapWindows then reports how many were found and stops the run.
  test::waitUntil(x.get(), 20s, [&] {
    auto clients = readLongProperty(x.get(), DefaultRootWindow(x.get()), clientList, XA_WINDOW);
    // The property may not exist yet, in which case there is nothing to count and the wait goes
    // on. At least as many is enough, so a further client on the display does not hold it up.
    return clients && clients->size() >= windows.size();
  });
  // Let the terminals draw their text before the first capture.
  std::this_thread::sleep_for(1500ms);
  return desktop;
}

// A desktop indexed once by the assembled runtime, or read back from a cache
// written by an earlier run (--cache DIR), which skips Xvfb and the analysis.
struct Scene {
  // Empty when the entries came from the cache. In that case there are no live windows behind the
  // window ids in entries.
  std::optional<Desktop> desktop;
  // Null when the entries came from the cache. Declared after the desktop, so it is also released
  // before the display goes away.
  std::shared_ptr<WindowSearchRuntime> runtime;
  // What the bench ranks. embedAgain rewrites the embeddings in place, and main keeps references
  // to this vector, so the Scene has to outlive them.
  std::vector<WindowIndexEntry> entries;
  // From an entry's window id to the window's position in its array. Ranking results are looked up
  // with at(), which throws for an unknown id, so each entry that gets ranked must have a title
  // from the array.
  std::map<std::uint32_t, int> windowOf;
  // Stays 0 for a scene read from the cache, and the bench then prints 0 ms for indexing.
  double indexMs = 0;

  // The body runs before any member is destroyed, so the runtime is stopped and has finished its
  // work while the X display and the terminals still exist. Taking the display away first would
  // leave work in progress without its server.
  ~Scene() {
    // A scene from the cache has neither a runtime to stop nor a folder to remove. The same holds
    // for one whose desktop did not start, where the optional desktop is empty.
    if (!runtime) return;
    runtime->stop();
    runtime->waitUntilIdle();
    if (desktop) std::filesystem::remove_all(desktop->folder);
  }
};

// Ties index entries to the windows they were made from and tells whether the index is complete.
// Window ids differ from run to run, so the title is the only link between an entry and its text.
// indexScene calls this for cached and fresh entries alike.
bool mapWindows(Scene& scene, std::span<const Window> windows) {
  for (const auto& entry : scene.entries) {
    for (std::size_t i = 0; i < windows.size(); ++i) {
      // The comparison is exact, so an entry without a title, or one whose title was changed by a
      // program in the terminal, is passed over and shows up in the count below.
      if (entry.ref.title && *entry.ref.title == windows[i].title) {
        scene.windowOf[entry.ref.windowID] = static_cast<int>(i);
      }
    }
  }
  // The map counts distinct window ids, so the test fails both for a missing window and for two
  // windows with one title. With 21 of the 22 titles found, it prints "found 21 of 22 windows in
  // the index".
  if (scene.windowOf.size() != windows.size()) {
    std::fprintf(stderr, "found %zu of %zu windows in the index\n", scene.windowOf.size(), windows.size());
    return false;
  }
  return true;
}

// Gives the entries of one desktop, from the cache file if that is complete, otherwise by starting
// the desktop and letting the runtime index it. A cache counts as complete when its titles cover
// `windows`; texts and embeddings are not compared, so after a change to a window's text, the
// recognition or the embedding the file has to be deleted to take effect. Returns null when the
// desktop does not start or a window is missing from the index.
std::unique_ptr<Scene> indexScene(std::span<const Window> windows, int width, int height, int columns,
                                  const std::optional<std::filesystem::path>& cache) {
  auto scene = std::make_unique<Scene>();
  if (cache && std::filesystem::exists(*cache)) {
    std::ifstream in(*cache);
    // With exceptions turned off, a damaged or cut-off file parses to a discarded value. That is
    // not an array, so the code falls through to a fresh index.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_array()) {
      for (const auto& element : json) {
        // An element that does not turn into an entry is left out here; the check of the titles
        // then finds a window missing and the cache is given up as a whole.
        if (auto entry = WindowIndexEntry::fromJSON(element)) scene->entries.push_back(std::move(*entry));
      }
      if (mapWindows(*scene, windows)) return scene;
    }
    // Starts again with an empty scene. Entries and window ids half read from the cache would
    // otherwise be mixed with those of the new desktop, and the count in mapWindows would no
    // longer fit.
    scene = std::make_unique<Scene>();
  }
  scene->desktop = startDesktop(windows, width, height, columns);
  if (!scene->desktop) return nullptr;
  // X clients that open the default display read this variable, so it is set before the runtime
  // and its X11 services are made. It holds for the whole process and is replaced when the next
  // desktop starts, which is why main writes the large desktop's dump before it indexes the small
  // one.
  setenv("DISPLAY", scene->desktop->display->name().c_str(), 1);

  WindowSearchConfiguration section;
  section.enabled = true;
  section.observability = ObservabilityTier::silent;
  // The bench never waits for a background refresh: the one search below has to bring the index up
  // to date itself, because the entries are read right after it.
  section.captureOnSearch = true;
  // The services and the assembly are the ones the application uses, so the entries come from the
  // same capture, recognition and embedding as in everyday use. Only the transport for inference
  // is replaced by one that offers none.
  scene->runtime = WindowSearchAssembly::makeRuntime(section, noInferenceTransport(), DesktopBackend::x11Services());
  scene->runtime->start();
  const auto indexStart = Clock::now();
  // Called for its effect on the index. The hits are dropped, and the wording of the query plays
  // no part in the figures.
  scene->runtime->search("index every window");
  // Covers capturing, recognising and embedding all the windows, and also the one search that set
  // it off.
  scene->indexMs = std::chrono::duration<double, std::milli>(Clock::now() - indexStart).count();
  scene->entries = scene->runtime->indexEntries();
  // On failure the scene is destroyed here, which stops the runtime and removes the text files.
  if (!mapWindows(*scene, windows)) return nullptr;
  if (cache) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Whole entries are kept, embeddings included, so a run from the cache ranks without Xvfb,
    // recognition or embedding of the windows. The queries are still embedded in each run.
    for (const auto& entry : scene->entries) list.push_back(entry.toJSON());
    // cacheFile in main always names a file inside the --cache folder, so the parent is that
    // folder, which need not exist before the first run.
    std::filesystem::create_directories(cache->parent_path());
    // Reached only after mapWindows has found every window, so an incomplete index is never
    // written to the cache.
    std::ofstream(*cache) << list.dump();
  }
  return scene;
}

// Every entry's embeddings made again with other piece limits.
void embedAgain(std::vector<WindowIndexEntry>& entries, ChunkCreator::Limits limits, Embedding& embedder) {
  const ChunkCreator chunker(limits);
  for (auto& entry : entries) {
    // Works from the recognised text and the tabs kept in the entry, so it needs no live window
    // and applies to cached entries too. The cache file itself is not rewritten and keeps the
    // runtime's pieces.
    const ChunkSet chunks = chunker.chunks(entry.ref.appName, entry.ref.title, entry.ocrText, entry.description,
                                           entry.tabs);
    std::vector<std::string> texts;
    for (const auto& chunk : chunks) texts.push_back(chunk.text);
    const auto vectors = embedder.embed(texts, {});
    std::vector<EmbeddingView> views;
    // Pieces and vectors belong together by position. The smaller of the two counts is used so
    // that an embedder returning fewer vectors than texts leaves the last pieces out instead of
    // reading past the end.
    for (std::size_t i = 0; i < std::min(vectors.size(), chunks.chunks.size()); ++i) {
      // The kind has to travel with the vector: it tells a title or tab from a piece of the text,
      // which the signals file later asks about.
      views.push_back(EmbeddingView{chunks.chunks[i].kind, vectors[i]});
    }
    entry.embeddings = WindowEmbeddings(std::move(views));
  }
}

// Hits of one query class for one way of ranking. A query in first place counts in top1 and in
// top3, so top3 is never below top1.
struct Tally {
  int count = 0;
  int top1 = 0;
  int top3 = 0;
};

// Column-aligned share: 19 of 22 gives "19/22  86 %". A whole of 0, such as a class without
// queries, gives 0 % instead of a division by zero.
std::string percent(int part, int whole) {
  return fmt::format("{:2}/{:2} {:3.0f} %", part, whole, whole > 0 ? 100.0 * part / whole : 0.0);
}

void dump(const std::filesystem::path& folder, const std::vector<WindowIndexEntry>& entries,
          const std::map<std::uint32_t, int>& windowOf) {
  std::filesystem::create_directories(folder);
  X11WindowCapturer capturer(0.5);
  for (const auto& entry : entries) {
    const auto found = windowOf.find(entry.ref.windowID);
    // An entry of an unknown window is passed over here, where the ranking code would throw.
    if (found == windowOf.end()) continue;
    const int i = found->second;
    // Written before the capture is tried, so the recognised text is there even when the window
    // can no longer be captured.
    std::ofstream(folder / fmt::format("{:02}-ours.txt", i)) << entry.ocrText << "\n";
    auto image = capturer.snapshot(entry.ref);
    // Both are needed: a snapshot, and one whose pixels can be read row by row. A window that
    // lacks either is skipped and the rest are still dumped.
    if (!image || !image->handle.pixelRows()) continue;
    const auto encoded = LibpngImageCodec().encodePixels(*image->handle.pixelRows());
    if (!encoded) continue;
    const auto png = folder / fmt::format("{:02}.png", i);
    const auto& bytes = *encoded;
    // The temporary stream closes the file at the end of the statement, so the PNG is complete
    // before tesseract opens it. Binary mode keeps the bytes as they are.
    std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    // Tesseract takes the output name without an ending and adds .txt itself. The limit of one
    // OpenMP thread is passed in the child's environment and leaves the bench's own untouched.
    auto cli = test::ChildProcess::start(
        {{"tesseract", png.string(), (folder / fmt::format("{:02}-cli", i)).string()}, {{"OMP_THREAD_LIMIT", "1"}}, false, true});
    // Without the command there is no child to wait for, and the window keeps its text and PNG.
    if (cli) {
      // Output is drained before waiting for the exit, since a child that fills its pipe would
      // otherwise block and never end. Each step is limited to 30 seconds, so one window cannot
      // hang the dump.
      cli->readAll(30s);
      cli->waitForExit(30s);
    }
  }
}

// Built with the runtime's own weights, so the orders measured here are those the runtime would
// give. The weights are also what the code below divides by to get raw scores back.
const SearchRanker kRanker(WindowSearchRuntime::rankingWeights, 600);

// One hit's raw scores and how it stands against its background.
std::string signals(const std::vector<SearchRanker::ScoredHit>& scored, const WindowSearchMatch::Evidence& evidence,
                    std::size_t at, WindowSearchMatch::Rule rule) {
  // The parts of a breakdown are already multiplied by their weights, as the divisions below show.
  // With a weight of 0.5, say, a semantic part of 0.3 stands for a cosine score of 0.6. A weight
  // of 0 would make the raw value meaningless.
  const auto& weights = kRanker.weights();
  const auto& b = scored[at].breakdown;
  const double own = b.semantic / weights.semantic;
  // The share of the query's words that the window shows, where the ranker gives it; otherwise the
  // lexical part of the score with its weight taken out again.
  const double shown = scored[at].wordsShown.value_or(b.lexical / weights.lexical);
  // Evidence is kept per hit but may cover fewer hits than were ranked. Past its end there is no
  // score for the rest of the query, and the background below falls back to a default one.
  const auto rest = at < evidence.restOfQuery.size() ? evidence.restOfQuery[at] : std::nullopt;
  const auto background =
      at < evidence.unrelated.size() ? evidence.unrelated[at] : WindowSearchMatch::Evidence::Background{};
  const auto query = evidence.query.value_or(WindowSearchMatch::Evidence::Background{});
  // When there is a score for the rest of the query, the first margin is computed from that and
  // from the words shown, not from the whole query's score. The other margins always use the whole
  // query's score, so the first one may differ from them in direction.
  return fmt::format(
      "sem {:.3f} background {:.3f}±{:.3f} margin {:+.3f} query {:.3f}±{:.3f} margin {:+.3f} "
      "joint {:+.2f} stand-ins {:+.3f} lex {:.2f} exact {:.2f}{}",
      own, background.mean, background.spread,
      WindowSearchMatch::semanticMargin(rest.value_or(own), background, rule,
                                        rest ? shown : 0.0),
      query.mean, query.spread, WindowSearchMatch::queryMargin(own, query, rule),
      WindowSearchMatch::jointMargin(own, background, query, rule), WindowSearchMatch::standInMargin(own, evidence.standIns, rule), shown,
      b.exact / weights.exact, rest ? fmt::format(" rest of query {:.3f}", *rest) : "");
}

// What one set of queries gave on one desktop.
struct Figures {
  // Real queries only; made-up ones are counted in madeUp. For any set acted + offered ≤ top1 ≤
  // top3 ≤ queries.
  int queries = 0;
  int top1 = 0;
  int top3 = 0;
  int acted = 0;    // ranked first and judged matching: raised
  int offered = 0;  // ranked first, not matching, but a later hit of the judged few does: the picker
  int madeUp = 0;
  // Made-up queries for which none of the judged hits matched, so never more than madeUp.
  int saidNoMatch = 0;
  // Queries of titles or sharing a word with the wanted window's title,
  // again with that window unread (iconified, on another desktop): its title
  // and tabs are all the index knows of it.
  int unread = 0;
  // Compared with unreadBareTop1 below, it shows what embedding the title and tabs of an unread
  // window gains over matching their words alone.
  int unreadTop1 = 0;
  int unreadBareTop1 = 0;  // the same without the vectors of its title and tabs

  // Sums sets into desktops and desktops into totals. A new counter has to be added here as well,
  // or it stays 0 in each summed line while the single sets show it.
  void add(const Figures& o) {
    queries += o.queries;
    top1 += o.top1;
    top3 += o.top3;
    acted += o.acted;
    offered += o.offered;
    madeUp += o.madeUp;
    saidNoMatch += o.saidNoMatch;
    unread += o.unread;
    unreadTop1 += o.unreadTop1;
    unreadBareTop1 += o.unreadBareTop1;
  }
  // Taken over the queries ranked first and not over all of them, because the matching rule cannot
  // mend a wrong order: with 20 queries first out of 25 and 18 acted on, the share is 18 / 20 =
  // 0.9. Without any rank-1 hit it is 1, which leaves the sweep's minimum over the desktops alone.
  double actedShare() const { return top1 > 0 ? static_cast<double>(acted) / top1 : 1.0; }
  // A desktop without made-up queries also gives 1, so it never counts as the worst one in the
  // sweep.
  double noMatchShare() const { return madeUp > 0 ? static_cast<double>(saidNoMatch) / madeUp : 1.0; }
};

// Clauses whose count is 0 are left out, so a set without made-up or title queries gets a shorter
// line. The share in brackets is acted against top1, whereas the figure before it is acted against
// all queries.
std::string figuresText(const Figures& f) {
  std::string text = fmt::format("top-1 {}, top-3 {}, right and acted on {} ({:.0f} % of the rank-1 hits)",
                                 percent(f.top1, f.queries), percent(f.top3, f.queries), percent(f.acted, f.queries),
                                 100 * f.actedShare());
  if (f.offered > 0) text += fmt::format(", right first in the picker {}", f.offered);
  if (f.madeUp > 0) text += fmt::format("; made-up → \"No window matches\" {}", percent(f.saidNoMatch, f.madeUp));
  if (f.unread > 0) {
    text += fmt::format("; unread window by title top-1 {} (without title vectors {})", percent(f.unreadTop1, f.unread),
                        percent(f.unreadBareTop1, f.unread));
  }
  return text;
}

// One set of queries on one desktop, ranked once; the matching rule is applied
// afterwards, so that several rules can be compared on the same rankings.
// Which queries: the tuned ones, the first and second held-out sets (each
// looked at since, and now tuned on as well) or the third and fourth
// held-out sets (never tuned on).
enum class Part { tuned, firstHeldOut, secondHeldOut, thirdHeldOut, fourthHeldOut, nearTopic };
// Parts serve as indexes: into kPartNames, into the arrays of queries and made-up queries in main,
// and into the sums per part. A new part needs an entry in each, in the same position, and a
// decision in isHeldOut.
constexpr int kPartCount = 6;
// Two of the held-out sets are marked as tuned on since the sweep uses them; the wording has to
// stay in step with isHeldOut.
constexpr const char* kPartNames[kPartCount] = {"tuned", "held out, first set, now tuned on",
                                                "held out, second set, now tuned on", "held out, third set",
                                                "held out, fourth set", "tuned, near-topic set"};
// The parts never used to choose a rule.
constexpr bool isHeldOut(Part part) { return part == Part::thirdHeldOut || part == Part::fourthHeldOut; }

// Holds all that evaluate needs, so trying another rule costs no embedding and no ranking. The
// sweep depends on that: it evaluates each tuned set under thousands of rules.
struct QuerySet {
  // More than a label: sets with the same name are summed as one desktop, so two desktops must not
  // share a name.
  std::string desktop;
  Part part = Part::tuned;
  // A view of one of the static arrays above, used to print titles. A three-window desktop has the
  // whole of kWindows here, since its positions are the large desktop's.
  std::span<const Window> windows;
  // A copy, so the set can be evaluated without the scene it came from.
  std::map<std::uint32_t, int> windowOf;
  // One query with its ranking and the evidence the rule weighs. The rule's verdict is not kept
  // here, as it depends on the rule being tried.
  struct Judged {
    std::optional<Query> query;  // none: a made-up query
    // Points at a string literal in one of the static arrays and so stays valid as long as the
    // program runs.
    const char* text = nullptr;
    // All entries of the desktop, best first; evaluate looks for the wanted window through the
    // whole list although only the first few hits are judged.
    std::vector<SearchRanker::ScoredHit> scored;
    WindowSearchMatch::Evidence evidence;
    // Kept for the signals file alone; the rule judges by what evidence has made of these.
    std::vector<double> unrelated;  // the query's cosine with each unrelated text
    // Three states: none when the query does not name the title, otherwise whether the window
    // still came first. evaluate counts in unread only the queries that have a value.
    std::optional<bool> unreadFirst;  // a title query: the wanted window, unread, ranked first
    bool unreadBareFirst = false;     // the same without the vectors of its title and tabs
  };
  std::vector<Judged> judged;
};

// The entry of a window the index has not read: what the refresh keeps of a
// window it cannot capture.
WindowIndexEntry unread(const WindowIndexEntry& entry, Embedding* embedder) {
  // Starts from the window's reference and the time it was last seen, so the text, the description
  // and the embeddings are gone.
  WindowIndexEntry bare = IndexStore::metadataOnlyEntry(entry.ref, entry.lastSeen);
  bare.tabs = entry.tabs;
  // The runtime's own function is used, so the vectors are those a real unread window would get.
  // Without an embedder the entry has no vectors and can be found by the words of its title and
  // tabs only.
  if (embedder) WindowSearchRuntime::embedUnread(std::span(&bare, 1), *embedder, {});
  return bare;
}

// Does the costly work once for a set. For each query it embeds the text, ranks the entries and
// gathers the evidence, and for a query that names its window's title it ranks twice more with
// that window unread. Each entry's id must be in windowOf; ids in windowOf without an entry do no
// harm, which the three-window desktops rely on.
QuerySet rankSet(std::string desktop, Part part, const std::vector<WindowIndexEntry>& entries,
                 const std::map<std::uint32_t, int>& windowOf, std::span<const Window> windows,
                 const std::vector<Query>& queries, std::span<const char* const> madeUp, Embedding& embedder,
                 const WindowSearchMatch::Reference& reference) {
  QuerySet set{std::move(desktop), part, windows, windowOf, {}};
  // One moment for the whole set, so the ranker's recency part does not drift from query to query
  // and the unread rankings compare with the first one.
  const auto now = std::chrono::system_clock::now();
  // Shared by real and made-up queries; a made-up one comes without a Query and therefore never
  // takes part in the unread test.
  auto judge = [&](std::optional<Query> query, const char* text) {
    QuerySet::Judged j{query, text, {}, {}, {}, {}, false};
    // Embedded once and used for the ranking, the evidence, the cosines and both unread rankings,
    // so they all speak of the same vector.
    const auto vector = embedder.embed(text, {});
    j.scored = kRanker.rankDetailed(text, vector, entries, now);
    j.evidence = WindowSearchMatch::evidence(text, vector, j.scored, reference, embedder, {});
    for (const auto& u : reference.unrelated) {
      j.unrelated.push_back(SearchRanker::cosineSimilarity(vector, u));
    }
    // A query that names the wanted window's title (or shares a word with
    // it), asked again with that window unread.
    const bool byTitle =
        query && (query->kind == QueryClass::titles ||
                  std::ranges::any_of(entries, [&](const WindowIndexEntry& entry) {
                    // Tests the words against the entry as it would look unread, so a word that
                    // stands only in the window's text does not count. No embedder is needed for
                    // that, as words alone are compared. "the chess thing", for one, shares
                    // "chess" with the title "chess - game 12" and is asked again though its class
                    // is vague.
                    return windowOf.at(entry.ref.windowID) == query->window &&
                           !SearchRanker::shownContentTokens(text, unread(entry, nullptr)).empty();
                  }));
    if (byTitle) {
      // Ranks once more with only the wanted window unread, the rest keeping their text and
      // vectors: the hard case, where fully read windows compete with one known by its title. The
      // argument decides whether the title gets vectors.
      auto unreadFirst = [&](Embedding* titles) {
        // A copy for each ranking, since the caller's entries are used again for the following
        // queries.
        std::vector<WindowIndexEntry> withUnread = entries;
        for (auto& entry : withUnread) {
          if (windowOf.at(entry.ref.windowID) == query->window) entry = unread(entry, titles);
        }
        const auto ranked = kRanker.rankDetailed(text, vector, withUnread, now);
        // The check for an empty ranking comes first because there would be no first hit to look
        // at.
        return !ranked.empty() && windowOf.at(ranked[0].hit.id()) == query->window;
      };
      j.unreadFirst = unreadFirst(&embedder);
      // With no embedder the same ranking runs on words only, and the difference from the line
      // above is the gain from the title's vectors.
      j.unreadBareFirst = unreadFirst(nullptr);
    }
    set.judged.push_back(std::move(j));
  };
  // Real queries come before the made-up ones, and the report lists them in that order.
  for (const Query& query : queries) judge(query, query.text);
  for (const char* text : madeUp) judge(std::nullopt, text);
  return set;
}

// How often the wanted window is ranked first and acted on, and how often a
// made-up query is answered "No window matches"; lists the failures (every
// query with `verbose`). Only the first few hits are judged, as the runtime
// judges them.
Figures evaluate(const QuerySet& set, WindowSearchMatch::Rule rule, bool print, bool verbose) {
  // Works on the stored rankings without changing them, so it can be called for one set with any
  // number of rules. The sweep calls it with printing off and uses just the counts.
  Figures f;
  for (const auto& j : set.judged) {
    // One verdict per hit, in the order of scored, so matches[0] belongs to the first hit.
    const auto matches = WindowSearchMatch::matches(j.scored, kRanker.weights(), j.evidence, rule);
    // The position of the first match among the hits that are judged at all, or none; a match
    // further down does not count as an answer.
    const std::optional<std::size_t> firstMatching = WindowSearchMatch::firstJudgedMatch(matches);
    if (j.query) {
      ++f.queries;
      // Remains empty if the wanted window is not in the ranking, which is then a miss for both
      // top-1 and top-3.
      std::optional<std::size_t> rank;
      for (std::size_t r = 0; r < j.scored.size() && !rank; ++r) {
        if (set.windowOf.at(j.scored[r].hit.id()) == j.query->window) rank = r;
      }
      // An empty optional is not equal to any value, so a window that was not ranked is not taken
      // for the first. When this holds there is at least one hit, which the use of matches[0]
      // below relies on.
      const bool first = rank == 0u;
      if (first) ++f.top1;
      if (rank && *rank < 3) ++f.top3;
      // If the wanted window is first and matches, the query counts as acted on. With verdicts
      // {no, yes, no} and the wanted window first, the next line counts it as offered instead: the
      // rows are shown, the right one on top, but nothing is raised.
      if (first && matches[0]) ++f.acted;
      if (first && !matches[0] && firstMatching) ++f.offered;
      if (j.unreadFirst) {
        ++f.unread;
        if (*j.unreadFirst) ++f.unreadTop1;
        if (j.unreadBareFirst) ++f.unreadBareTop1;
      }
      // Without --verbose a query is listed if the ranking was wrong, if the right hit was judged
      // not to match, or if its window was lost once unread. The signals printed are those of the
      // first hit, which for a wrong ranking is the window that took the place.
      if (print && (verbose || !first || !matches[0] || (j.unreadFirst && !*j.unreadFirst))) {
        std::printf("  %s%s [%s] \"%s\" → %s: %s\n",
                    first ? (matches[0] ? "acted" : "right but judged not matching") : "wrong window first",
                    j.unreadFirst && !*j.unreadFirst ? " (not first when unread)" : "",
                    kClassNames[static_cast<int>(j.query->kind)], j.text,
                    set.windows[set.windowOf.at(j.scored[0].hit.id())].title,
                    signals(j.scored, j.evidence, 0, rule).c_str());
        // The first line describes the window that won; this one gives the wanted window's own
        // signals, so the two can be compared number by number.
        if (!first && rank && verbose) {
          std::printf("      wanted at rank %zu: %s\n", *rank + 1, signals(j.scored, j.evidence, *rank, rule).c_str());
        }
      }
      // What follows is for made-up queries, which have no wanted window and leave the ranking
      // figures alone.
      continue;
    }
    ++f.madeUp;
    // A made-up query goes wrong as soon as one of the judged hits matches, even if that is not
    // the first.
    if (!firstMatching) ++f.saidNoMatch;
    // The hit that wrongly matched is the one to look at; when none did, the best hit shows how
    // near the rule came.
    const std::size_t shown = firstMatching.value_or(0);
    if (print && (firstMatching || verbose)) {
      std::printf("  made-up \"%s\" → %s; %s: %s\n", j.text, firstMatching ? "rows" : "\"No window matches\"",
                  set.windows[set.windowOf.at(j.scored[shown].hit.id())].title,
                  signals(j.scored, j.evidence, shown, rule).c_str());
    }
  }
  if (print) std::printf("%-35s %s\n", kPartNames[static_cast<int>(set.part)], figuresText(f).c_str());
  return f;
}

// Keeps the queries whose answer is on a smaller desktop, in their order. The window numbers are
// not changed, so the result has to be used with the large desktop's windowOf and titles.
std::vector<Query> queriesFor(std::span<const Query> queries, std::span<const int> windows) {
  std::vector<Query> out;
  for (const Query& query : queries) {
    if (std::find(windows.begin(), windows.end(), query.window) != windows.end()) out.push_back(query);
  }
  return out;
}

}  // namespace

// Reads the options, indexes the large desktop and compares the ranker with the baseline. Then it
// ranks all sets of all desktops once and applies the matching rule to them: for a signals file,
// for a sweep, or for the report. Returns 1 when a desktop could not be started or indexed.
// Unknown arguments are ignored without a message.
int main(int argc, char** argv) {
  bool verbose = false;
  bool tunedOnly = false;  // while choosing a rule: the held-out figures stay unseen
  bool sweep = false;      // try a grid of rules on the tuned queries
  WindowSearchMatch::Rule rule;  // the runtime's, unless --rule lead,spread,queryDeviations,rank,standInLead,joint
  std::optional<std::filesystem::path> dumpFolder;
  std::optional<std::filesystem::path> cacheFolder;
  std::optional<std::filesystem::path> signalsFile;
  // When empty, the embeddings stay as the runtime made them.
  std::optional<ChunkCreator::Limits> pieces;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--verbose") verbose = true;
    // An option that takes a value is ignored when it is the last argument, as nothing follows it
    // to read.
    if (arg == "--dump" && i + 1 < argc) dumpFolder = argv[++i];
    if (arg == "--cache" && i + 1 < argc) cacheFolder = argv[++i];
    if (arg == "--tuned-only") tunedOnly = true;
    if (arg == "--sweep") sweep = true;
    if (arg == "--signals" && i + 1 < argc) signalsFile = argv[++i];
    if (arg == "--pieces" && i + 1 < argc) {
      // Creates the default limits first, and sscanf fills in as many numbers as it can read.
      // "--pieces 3" therefore changes the paragraphs and leaves the limit on sentences at its
      // default.
      pieces.emplace();
      std::sscanf(argv[++i], "%d,%d", &pieces->maxParagraphs, &pieces->maxSentences);
    }
    if (arg == "--rule" && i + 1 < argc) {
      // Values are read in order up to the first that does not parse, and the others keep the
      // runtime's setting: "--rule 0.12,1.5" changes the lead and the spread only. The order is
      // that of the fields in the sweep's initialiser and in its printed lines, so a line from the
      // sweep can be typed in again.
      std::sscanf(argv[++i], "%lf,%lf,%lf,%zu,%lf,%lf", &rule.lead, &rule.spread, &rule.queryDeviations,
                  &rule.standInRank, &rule.standInLead, &rule.jointDeviations);
    }
  }
  // One file per indexed desktop. The three-window desktops have none, being cut from the large
  // one's entries.
  auto cacheFile = [&](const char* name) -> std::optional<std::filesystem::path> {
    if (!cacheFolder) return std::nullopt;
    return *cacheFolder / name;
  };
  // The bench's own embedder, apart from the one inside the runtime. Query vectors made here are
  // compared with vectors the runtime made, or that an earlier run cached, so both have to come
  // from the same model.
  TextEmbedderChoice embedder = makeTextEmbedder();
  const std::vector<Query> tuned(std::begin(kQueries), std::end(kQueries));
  const std::vector<Query> heldOut(std::begin(kHeldOutQueries), std::end(kHeldOutQueries));
  const std::vector<Query> second(std::begin(kSecondHeldOutQueries), std::end(kSecondHeldOutQueries));
  const std::vector<Query> third(std::begin(kThirdHeldOutQueries), std::end(kThirdHeldOutQueries));

  // Six columns end at 10 + 5 × 535 = 2685 plus one terminal's width, which is what the 3240
  // pixels are for.
  auto large = indexScene(kWindows, 3240, 1440, 6, cacheFile("large.json"));
  if (!large) return 1;
  // Done before anything is ranked and before the three-window desktops copy their entries, so
  // every figure for these windows uses the new pieces.
  if (pieces) embedAgain(large->entries, *pieces, *embedder.embedder);
  const std::vector<WindowIndexEntry>& entries = large->entries;
  const std::map<std::uint32_t, int>& windowOf = large->windowOf;
  // Has to stay ahead of the next indexScene call, which may point DISPLAY at another server where
  // these window ids mean nothing.
  if (dumpFolder) dump(*dumpFolder, entries, windowOf);
  {
    // The baseline: each window's whole OCR text embedded once.
    std::vector<std::vector<float>> wholeText;
    // One vector per entry in the same order as entries; the baseline below pairs the two by
    // position.
    for (const auto& entry : entries) wholeText.push_back(embedder.embedder->embed(entry.ocrText, {}));

    Tally ours[kClassCount], baseline[kClassCount];
    double rankerMs = 0, baselineMs = 0;
    // Taken once, so that all queries see the windows at the same age.
    const auto now = std::chrono::system_clock::now();
    for (const Query& query : kQueries) {
      const int k = static_cast<int>(query.kind);
      // The clock covers embedding the query as well as ranking, because a user waits for both.
      auto start = Clock::now();
      const auto vector = embedder.embedder->embed(query.text, {});
      const auto scored = kRanker.rankDetailed(query.text, vector, entries, now);
      rankerMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      // Zero-based place of the wanted window, or -1 if it is not listed. It takes a function from
      // place to window id, so the ranker's hits and the baseline's pairs go through the same
      // count.
      auto rankOf = [&](auto idAt, std::size_t count) {
        for (std::size_t r = 0; r < count; ++r) {
          if (windowOf.at(idAt(r)) == query.window) return static_cast<int>(r);
        }
        return -1;
      };
      const int ourRank = rankOf([&](std::size_t r) { return scored[r].hit.id(); }, scored.size());
      ++ours[k].count;
      if (ourRank == 0) ++ours[k].top1;
      // The lower bound is needed because -1, not found, is also less than 3.
      if (ourRank >= 0 && ourRank < 3) ++ours[k].top3;

      start = Clock::now();
      // Embedded a second time although the vector is the same, so that the baseline's time
      // contains the same work as the ranker's.
      const auto baseVector = embedder.embedder->embed(query.text, {});
      std::vector<std::pair<double, std::uint32_t>> byCosine;
      for (std::size_t e = 0; e < entries.size(); ++e) {
        byCosine.emplace_back(SearchRanker::cosineSimilarity(baseVector, wholeText[e]), entries[e].ref.windowID);
      }
      // Orders by the cosine alone, highest first. Windows with equal cosines come in no fixed
      // order, as std::sort is not stable.
      std::sort(byCosine.begin(), byCosine.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
      baselineMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      const int baseRank = rankOf([&](std::size_t r) { return byCosine[r].second; }, byCosine.size());
      ++baseline[k].count;
      if (baseRank == 0) ++baseline[k].top1;
      if (baseRank >= 0 && baseRank < 3) ++baseline[k].top3;

      // Shows for each miss how the parts of the score add up for the three windows that came out
      // on top. Ranks are printed from 1, so "rank 0" means that the wanted window was not ranked
      // at all.
      if (verbose && ourRank != 0) {
        std::printf("miss [%s] \"%s\" → want \"%s\" (rank %d)\n", kClassNames[k], query.text, kWindows[query.window].title,
                    ourRank + 1);
        // Three lines, or fewer if the ranking has fewer hits.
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
    for (int k = 0; k < kClassCount; ++k) {
      std::printf("%-12s | %-14s %-14s | %-16s %-14s\n", kClassNames[k], percent(ours[k].top1, ours[k].count).c_str(),
                  percent(ours[k].top3, ours[k].count).c_str(), percent(baseline[k].top1, baseline[k].count).c_str(),
                  percent(baseline[k].top3, baseline[k].count).c_str());
      // Only the hits are summed; the number of queries is already in total, which is why the last
      // row divides by that and not by a count in the tally.
      allOurs.top1 += ours[k].top1;
      allOurs.top3 += ours[k].top3;
      allBase.top1 += baseline[k].top1;
      allBase.top3 += baseline[k].top3;
    }
    std::printf("%-12s | %-14s %-14s | %-16s %-14s\n", "all", percent(allOurs.top1, total).c_str(),
                percent(allOurs.top3, total).c_str(), percent(allBase.top1, total).c_str(),
                percent(allBase.top3, total).c_str());
    // Averages over all the queries, each timed once and with no warm-up left out.
    std::printf("time per query (embed + rank): ranker %.2f ms, whole-text baseline %.2f ms\n", rankerMs / total,
                baselineMs / total);
  }

  // The matching rule: goal, on each desktop, right and acted on for 95 % of
  // the rank-1 hits and "No window matches" for 90 % of the made-up queries.
  const auto referenceStart = Clock::now();
  const auto reference = WindowSearchMatch::embedReference(*embedder.embedder, {});
  std::printf("\nthe matching rule's reference texts embedded in %.0f ms (once per runtime)\n",
              std::chrono::duration<double, std::milli>(Clock::now() - referenceStart).count());
  // Filled desktop by desktop, with the parts in ascending order within each. The report prints a
  // heading and a sum wherever the desktop's name changes, so sets of one desktop have to stay
  // next to each other.
  std::vector<QuerySet> sets;
  using PartQueries = std::array<std::vector<Query>, kPartCount>;
  using PartMadeUp = std::array<std::span<const char* const>, kPartCount>;
  // Listed in the order of Part, since the position is the part's value. The same lists go to the
  // large, three-window and six-window desktops.
  const PartMadeUp madeUp = {kNonsense, kHeldOutNonsense, kSecondHeldOutNonsense, kThirdHeldOutNonsense,
                             kFourthHeldOutNonsense, kNearTopicNonsense};
  // Ranks all the parts of one desktop and appends them to sets. It takes the entries and the id
  // map separately, so a desktop can be a part of a larger one.
  auto every = [&](const std::string& desktop, const std::vector<WindowIndexEntry>& onDesktop,
                   const std::map<std::uint32_t, int>& ids, std::span<const Terminal> windows,
                   const PartQueries& queries, const PartMadeUp& nonsense) {
    for (int part = 0; part < kPartCount; ++part) {
      // A part is left out only if it has neither kind of query. The six-window desktop has no
      // real queries in its last two parts but is still ranked for their made-up ones, and its
      // top-1 there reads 0 of 0.
      if (queries[part].empty() && nonsense[part].empty()) continue;
      sets.push_back(rankSet(desktop, static_cast<Part>(part), onDesktop, ids, windows, queries[part],
                             nonsense[part], *embedder.embedder, reference));
    }
  };
  const std::vector<Query> fourth(std::begin(kFourthHeldOutQueries), std::end(kFourthHeldOutQueries));
  const std::vector<Query> nearTopic(std::begin(kNearTopicQueries), std::end(kNearTopicQueries));
  every(fmt::format("{} windows", kWindowCount), entries, windowOf, kWindows,
        PartQueries{tuned, heldOut, second, third, fourth, nearTopic}, madeUp);
  for (const auto& chosen : kThreeWindowDesktops) {
    // Copies of the three entries. With so few windows the ranking is easier, but the rule has
    // fewer others to judge a hit against, which is why these desktops get figures of their own.
    std::vector<WindowIndexEntry> subset;
    for (const auto& entry : entries) {
      if (std::find(std::begin(chosen), std::end(chosen), windowOf.at(entry.ref.windowID)) != std::end(chosen)) {
        subset.push_back(entry);
      }
    }
    // windowOf and kWindows are passed whole although three entries are ranked: the positions in
    // the queries then stay valid without renumbering.
    every(fmt::format("3 windows ({}, {}, {})", kWindows[chosen[0]].title, kWindows[chosen[1]].title,
                      kWindows[chosen[2]].title),
          subset, windowOf, kWindows,
          PartQueries{queriesFor(tuned, chosen), queriesFor(heldOut, chosen), queriesFor(second, chosen),
                      queriesFor(third, chosen), queriesFor(fourth, chosen), queriesFor(nearTopic, chosen)},
          madeUp);
  }
  // Six terminals, three to a row, fill two rows of the smaller screen. The large scene stays
  // alive beside it, as its entries are still referred to.
  auto small = indexScene(kSmallWindows, 1920, 1080, 3, cacheFile("small.json"));
  if (!small) return 1;
  if (pieces) embedAgain(small->entries, *pieces, *embedder.embedder);
  // Turns a static array into the vector that PartQueries holds.
  auto all = [](std::span<const Query> q) { return std::vector<Query>(q.begin(), q.end()); };
  // The two empty lists are the fourth held-out set and the near-topic set, which have no real
  // queries for this desktop.
  every("6 windows (one terminal of prose, five near-empty shells)", small->entries, small->windowOf, kSmallWindows,
        PartQueries{all(kSmallQueries), all(kHeldOutSmallQueries), all(kSecondHeldOutSmallQueries),
                    all(kThirdHeldOutSmallQueries), {}, {}},
        madeUp);
  auto everyday = indexScene(kEverydayWindows, 3240, 1440, 6, cacheFile("everyday.json"));
  if (!everyday) return 1;
  if (pieces) embedAgain(everyday->entries, *pieces, *embedder.embedder);
  // Uses its own made-up queries, as the shared ones were written against other windows. Parts 1
  // to 3 are empty on both sides and so are skipped; the held-out queries sit in the fourth
  // held-out part and the near-topic ones in the last.
  every(fmt::format("{} windows of everyday work", std::size(kEverydayWindows)), everyday->entries,
        everyday->windowOf, kEverydayWindows,
        PartQueries{all(kEverydayQueries), {}, {}, {}, all(kEverydayHeldOutQueries), all(kEverydayNearTopicQueries)},
        PartMadeUp{kEverydayNonsense, {}, {}, {}, kEverydayHeldOutNonsense, kEverydayNearTopicNonsense});

  // Written before the sweep and the report and independent of the rule: the file holds scores and
  // backgrounds but no verdicts. It can be combined with --sweep, which ends the program further
  // down.
  if (signalsFile) {
    // One line per query and desktop, for looking at the signals elsewhere.
    std::ofstream out(*signalsFile);
    const auto& weights = kRanker.weights();
    for (const auto& set : sets) {
      if (isHeldOut(set.part) && tunedOnly) continue;
      for (const auto& j : set.judged) {
        nlohmann::ordered_json line;
        line["desktop"] = set.desktop;
        // Written as the number of the enum value, so reordering Part changes what older files
        // mean.
        line["part"] = static_cast<int>(set.part);
        line["query"] = j.text;
        // A made-up query has no wanted window and is marked with -1, which is no valid position.
        line["wanted"] = j.query ? j.query->window : -1;
        line["standIns"] = j.evidence.standIns;
        line["unrelated"] = j.unrelated;
        nlohmann::ordered_json hits = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < j.scored.size(); ++i) {
          const auto& b = j.scored[i].breakdown;
          nlohmann::ordered_json hit;
          hit["window"] = set.windowOf.at(j.scored[i].hit.id());
          // The raw score, with the ranker's weight divided out as in signals(), so the files stay
          // comparable if the weights change.
          hit["sem"] = b.semantic / weights.semantic;
          // The share of the words that the rule looks at; lexCounted after it is the share that
          // went into the fused score. They are equal where the ranker gives no separate figure.
          hit["lex"] = j.scored[i].wordsShown.value_or(b.lexical / weights.lexical);
          hit["lexCounted"] = b.lexical / weights.lexical;
          hit["exact"] = b.exact / weights.exact;
          hit["fused"] = b.fused;
          const auto& views = j.scored[i].hit.entry.embeddings.views;
          // False for a window known only by its title and tabs, such as one that could not be
          // read. Such a hit has no text for a query to resemble.
          hit["hasText"] = std::ranges::any_of(views, [](const EmbeddingView& v) {
            return v.kind != EmbeddingView::Kind::title && v.kind != EmbeddingView::Kind::tab;
          });
          // Present only for hits the evidence covers, so a reader of the file must allow for hits
          // without mean and spread.
          if (i < j.evidence.unrelated.size()) {
            hit["mean"] = j.evidence.unrelated[i].mean;
            hit["spread"] = j.evidence.unrelated[i].spread;
          }
          if (i < j.evidence.restOfQuery.size() && j.evidence.restOfQuery[i]) {
            hit["rest"] = *j.evidence.restOfQuery[i];
          }
          hits.push_back(hit);
        }
        // The hits are copied into the line here. The views are added further down through
        // line["hits"], so they have to come after this, and a change to `hits` from here on would
        // be lost.
        line["hits"] = hits;
        // Each content word left out of the query, and alone: their scores
        // for the first hits and their own backgrounds.
        const auto tokens = SearchRanker::tokens(j.text);
        // As many hits as the rule judges, or fewer on a desktop with fewer windows;
        // embedding-heavy details are limited to them.
        const std::size_t judged = std::min<std::size_t>(3, j.scored.size());
        const auto queryVector = embedder.embedder->embed(j.text, {});
        for (std::size_t i = 0; i < judged; ++i) {
          nlohmann::ordered_json views = nlohmann::ordered_json::array();
          for (const auto& view : j.scored[i].hit.entry.embeddings.views) {
            // Each view becomes a pair of its kind, as a number, and its cosine with the whole
            // query, which shows whether a title or a piece of the text carried the score.
            views.push_back({static_cast<int>(view.kind), SearchRanker::cosineSimilarity(queryVector, view.vector)});
          }
          line["hits"][i]["views"] = views;
        }
        nlohmann::ordered_json words = nlohmann::ordered_json::array();
        // Only content words are taken out in turn, but the remainder is built from all tokens, so
        // the small words of the query stay in. A word that occurs twice is removed in both
        // places. "lemon tart" is asked as "tart" and as "lemon", then as "lemon" and as "tart".
        for (const auto& word : SearchRanker::contentTokens(j.text)) {
          std::string rest;
          for (const auto& token : tokens) {
            if (token == word) continue;
            if (!rest.empty()) rest.push_back(' ');
            rest += token;
          }
          nlohmann::ordered_json w;
          w["word"] = word;
          for (const auto& [key, text] : {std::pair{"without", rest}, std::pair{"alone", word}}) {
            const auto vector = embedder.embedder->embed(text, {});
            nlohmann::ordered_json scores = nlohmann::ordered_json::array();
            nlohmann::ordered_json pieces = nlohmann::ordered_json::array();
            for (std::size_t i = 0; i < judged; ++i) {
              // The entry's own way of combining its views into a score, next to the best single
              // view below; the two show how much the combination adds or takes away.
              scores.push_back(j.scored[i].hit.entry.embeddings.semanticScore(vector));
              // Starts at 0, so a window whose views all have a negative cosine is written as 0.
              double best = 0;
              for (const auto& view : j.scored[i].hit.entry.embeddings.views) {
                best = std::max(best, SearchRanker::cosineSimilarity(vector, view.vector));
              }
              pieces.push_back(best);
            }
            nlohmann::ordered_json unrelated = nlohmann::ordered_json::array();
            // Computed anew for each text, because a shorter or longer query lies at another
            // distance from everything, and the whole query's background would not fit it.
            for (const auto& u : reference.unrelated) unrelated.push_back(SearchRanker::cosineSimilarity(vector, u));
            nlohmann::ordered_json standIns = nlohmann::ordered_json::array();
            for (const auto& standIn : reference.standIns) standIns.push_back(standIn.semanticScore(vector));
            w[key] = {{"scores", scores}, {"best", pieces}, {"unrelated", unrelated}, {"standIns", standIns}};
          }
          words.push_back(w);
        }
        line["words"] = words;
        out << line.dump() << "\n";
      }
    }
  }

  if (sweep) {
    // Rules tried on the queries tuned on (the held-out parts never): the
    // worst desktop's figures.
    struct Tried {
      // A rule with its shares: acted and noMatch on the worst desktop, allActed and allNoMatch
      // over all desktops together. The worst desktop's may come from two different desktops.
      WindowSearchMatch::Rule rule;
      double acted, noMatch, allActed, allNoMatch;
      std::string perDesktop;
    };
    std::vector<Tried> tried;
    // A query background of -10 deviations is as good as none.
    std::vector<WindowSearchMatch::Rule> rules;
    // The grid has 8 × 4 × 6 × 3 × 3 × 5 = 8640 rules. A further value in one list multiplies the
    // time, since each rule is evaluated on every tuned set. The -100 for the joint margin, like
    // the -10 above, is there to try rules without that condition.
    for (double lead : {0.08, 0.1, 0.11, 0.12, 0.14, 0.16, 0.18, 0.2})
      for (double spread : {0.0, 1.0, 1.5, 2.0})
        for (double queryDeviations : {-10.0, 1.8, 2.0, 2.2, 2.4, 2.6})
          for (std::size_t rank : {1, 3, 5})
            for (double standInLead : {0.0, 0.02, 0.05})
              for (double joint : {-100.0, 5.0, 5.5, 6.0, 6.5})
                rules.push_back({lead, spread, queryDeviations, rank, standInLead, joint});
    for (const auto& rule : rules) {
      // Starts at 1, the highest a share can be, so the first desktop's figures always replace it
      // or equal it.
      double acted = 1, noMatch = 1;
      Figures all;
      std::string line;
      std::map<std::string, Figures> byDesktop;
      // Keeps the desktops in the order they were ranked in, as the map sorts them by name. The
      // columns of the printed line follow this order.
      std::vector<std::string> order;
      for (const auto& set : sets) {
        // Skipped whether or not --tuned-only is given, so no rule can be picked by its held-out
        // figures.
        if (isHeldOut(set.part)) continue;
        // Has to be asked before the next line, whose subscript creates the entry.
        if (!byDesktop.contains(set.desktop)) order.push_back(set.desktop);
        byDesktop[set.desktop].add(evaluate(set, rule, false, false));
      }
      for (const auto& name : order) {
        const Figures& f = byDesktop[name];
        // The goal is set for each desktop, so a rule is only as good as its weakest one; the sum
        // over all is kept beside it and settles the order between rules with like weaknesses.
        acted = std::min(acted, f.actedShare());
        noMatch = std::min(noMatch, f.noMatchShare());
        all.add(f);
        // One column per desktop: acted on of ranked first, then "No window matches" of made-up.
        // "18/20 9/10" is 90 % and 90 %.
        line += fmt::format(" | {}/{} {}/{}", f.acted, f.top1, f.saidNoMatch, f.madeUp);
      }
      tried.push_back({rule, acted, noMatch, all.actedShare(), all.noMatchShare(), line});
    }
    std::sort(tried.begin(), tried.end(), [](const Tried& a, const Tried& b) {
      // Points above or below the goal, counting the lesser of the two aims, on the worst desktop
      // and overall. With 0.97 and 0.85 on the worst desktop the first part is min(0.02, −0.05) =
      // −0.05; with 0.98 and 0.92 overall the second is min(0.03, 0.02) = 0.02; the rule scores
      // −0.03. Being far above one aim therefore does not make up for missing the other.
      const double sa = std::min(a.acted - 0.95, a.noMatch - 0.9) + std::min(a.allActed - 0.95, a.allNoMatch - 0.9);
      const double sb = std::min(b.acted - 0.95, b.noMatch - 0.9) + std::min(b.allActed - 0.95, b.allNoMatch - 0.9);
      return sa > sb;
    });
    // --verbose lists every rule tried.
    const std::size_t sweepRows = verbose ? tried.size() : 25;
    for (std::size_t i = 0; i < std::min<std::size_t>(sweepRows, tried.size()); ++i) {
      const auto& t = tried[i];
      std::printf("lead %.2f spread %.1f query %.1f σ stand-in rank %zu lead %+.2f joint %.1f σ: worst %.0f %% %.0f %%, "
                  "all %.0f %% %.0f %%%s\n",
                  t.rule.lead, t.rule.spread, t.rule.queryDeviations, t.rule.standInRank, t.rule.standInLead,
                  t.rule.jointDeviations,
                  100 * t.acted, 100 * t.noMatch, 100 * t.allActed, 100 * t.allNoMatch, t.perDesktop.c_str());
    }
    // Ends before the report, so --rule has no effect on a run with --sweep.
    return 0;
  }

  // The goal holds per desktop, so the parts tuned on are also summed per
  // desktop, after the desktop's last set.
  Figures sum[kPartCount];
  // tunedOn is for the current desktop and is emptied after each; tunedAll and heldOutAll run over
  // all desktops.
  Figures tunedOn, heldOutAll, tunedAll;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const auto& set = sets[i];
    // The heading and the desktop's sum below are tied to its first and last set, and a skipped
    // set prints neither. That works out because each desktop begins with the tuned part and ends
    // with the near-topic one, which are never held out.
    if (isHeldOut(set.part) && tunedOnly) continue;
    if (i == 0 || sets[i - 1].desktop != set.desktop) std::printf("\nmatching rule, %s:\n", set.desktop.c_str());
    // The only call that prints: the failing queries, or all of them with --verbose, and then the
    // set's line of figures.
    const Figures f = evaluate(set, rule, true, verbose);
    sum[static_cast<int>(set.part)].add(f);
    (isHeldOut(set.part) ? heldOutAll : tunedAll).add(f);
    if (!isHeldOut(set.part)) tunedOn.add(f);
    // The last set of a desktop, or of all; the test for the end comes first so that the next
    // element is not read past it.
    if (i + 1 == sets.size() || sets[i + 1].desktop != set.desktop) {
      std::printf("%-35s %s\n", "all tuned on", figuresText(tunedOn).c_str());
      // Emptied so that the next desktop's sum does not carry this one's figures.
      tunedOn = {};
    }
  }
  std::printf("\n");
  for (int part = 0; part < kPartCount; ++part) {
    // With --tuned-only the held-out sums are still 0, as their sets were skipped above, so their
    // lines are left out and not printed as 0 of 0.
    if (isHeldOut(static_cast<Part>(part)) && tunedOnly) continue;
    std::printf("all desktops, %-35s %s\n", kPartNames[part], figuresText(sum[part]).c_str());
  }
  // Adds up queries over desktops, so the large desktop, with the most queries, weighs most. The
  // sums per desktop above are the ones to hold against the goal.
  std::printf("all desktops, %-35s %s\n", "every part tuned on", figuresText(tunedAll).c_str());
  if (!tunedOnly) std::printf("all desktops, %-35s %s\n", "every held-out part", figuresText(heldOutAll).c_str());
  return 0;
}
