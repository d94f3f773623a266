/*
 * Checks the tray menu model against fixed expectations: the item texts in five languages, the
 * English fallback and its logging, the language and string id lookups, which items are enabled
 * for each state, where separators go, and which action each item value triggers. Each test reads
 * the items through buildItems or act. The fixture clears the model's static cache before and
 * after every test, so a fallback logged once in one test cannot hide the log lines another test
 * counts.
 */
#include "app/tray/tray_menu_model.h"

#include <gtest/gtest.h>

#include "tests/app/shell/app_test_support.h"

namespace {

using kvapp::TrayMenuModel;
using kvapp::TrayState;

// Each test also gets its own AppHome, whose log is queried with logHas and logCount.
class TrayMenu : public ::testing::Test {
protected:
    // Clearing here, and again in the destructor, keeps any cached text lookups from leaking
    // between tests.
    TrayMenu() { TrayMenuModel::resetCache(); }
    ~TrayMenu() override { TrayMenuModel::resetCache(); }
    kvtest::AppHome home;
};

// Builds the menu for a default TrayState and keeps only the texts, in menu order.
std::vector<std::string> texts(const std::string& lang) {
    std::vector<std::string> out;
    for (const auto& item : TrayMenuModel::buildItems(TrayState{}, lang)) out.push_back(item.text);
    return out;
}

TEST_F(TrayMenu, TextsInAllFiveLanguages) {
    const std::map<std::string, std::vector<std::string>> expected = {
        {"en", {"Show Kivoro", "Preferences", "Check for Update", "Help", "About Kivoro", "Exit"}},
        {"de", {"Kivoro anzeigen", "Einstellungen", "Auf Update pr\xc3\xbc" "fen", "Hilfe",
                "Infos \xc3\xbc" "ber Kivoro", "Beenden"}},
        {"es", {"Mostrar Kivoro", "Preferencias", "Buscar Actualizaciones", "Ayuda",
                "Acerca de Kivoro", "Salir"}},
        {"fr", {"Afficher Kivoro", "Pr\xc3\xa9" "f\xc3\xa9rences",
                "V\xc3\xa9rifier les mises \xc3\xa0 jour", "Aide", "\xc3\x80 propos de Kivoro",
                "Quitter"}},
        {"it", {"Mostra Kivoro", "Preferenze", "Controlla disponibilit\xc3\xa0 nuovi aggiornamenti",
                "Aiuto", "Info su Kivoro", "Esci"}},
    };
    // The language is streamed into each failure message so a mismatch names the language that
    // broke.
    for (const auto& [lang, words] : expected) EXPECT_EQ(texts(lang), words) << lang;
    // None of the five languages may fall back, so no "not found" line may appear.
    EXPECT_FALSE(home.logHas("not found in langage"));
}

// "pt" has no table and falls back to English. The menu is built four times here, twice for "pt",
// yet exactly 6 lines are expected, one per item. The cache therefore makes each missing text log
// only on its first lookup.
TEST_F(TrayMenu, AnotherLanguageGetsEnglishWithOneLogLinePerItemOnce) {
    EXPECT_EQ(texts("pt"), texts("en"));
    EXPECT_EQ(texts("pt"), texts("en"));
    EXPECT_EQ(home.logCount("CMenuTrayIcon::_loadMenuItemString: text for menu item"), 6);
    EXPECT_TRUE(home.logHas("text for menu item 113 not found in langage pt"));
}

TEST_F(TrayMenu, LanguageAndStringIds) {
    EXPECT_EQ(TrayMenuModel::_getLangId("en"), 9);
    EXPECT_EQ(TrayMenuModel::_getLangId("de"), 7);
    EXPECT_EQ(TrayMenuModel::_getLangId("es"), 10);
    EXPECT_EQ(TrayMenuModel::_getLangId("fr"), 12);
    EXPECT_EQ(TrayMenuModel::_getLangId("it"), 16);
    // The lookup is case-sensitive: "EN" is unknown and yields -1.
    EXPECT_EQ(TrayMenuModel::_getLangId("EN"), -1);
    EXPECT_EQ(TrayMenuModel::_getStringId(111), 111);
    // 110 lies between the item values 109 and 111 but is not a valid string id.
    EXPECT_EQ(TrayMenuModel::_getStringId(110), -1);
}

// One table row: a readable name, the state given to buildItems, and the expected enabled flag of
// each of the six items.
struct EnabledCase {
    const char* name;
    TrayState state;
    std::vector<bool> enabled;  // show, prefs, update, help, about, exit
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const EnabledCase& c, std::ostream* os) { *os << c.name; }

// Derives from TrayMenu so every parameterised case also gets the cache reset and a fresh AppHome.
class TrayEnabled : public TrayMenu, public ::testing::WithParamInterface<EnabledCase> {};

TEST_P(TrayEnabled, FollowsTheStateAtTheClick) {
    std::vector<bool> enabled;
    for (const auto& item : TrayMenuModel::buildItems(GetParam().state, "en"))
        enabled.push_back(item.enabled);
    EXPECT_EQ(enabled, GetParam().enabled);
}

// The last item is enabled in every row, even "nothing", where all four state flags are false. The
// lambda names each instantiation after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, TrayEnabled,
    ::testing::Values(
        EnabledCase{"everything", {true, false, true, true}, {true, true, true, true, true, true}},
        EnabledCase{"nothing", {false, false, false, false}, {false, false, false, false, false, true}},
        EnabledCase{"no_player", {true, false, false, true}, {false, false, true, true, false, true}},
        EnabledCase{"mini_player", {true, true, true, true}, {true, false, true, true, false, true}},
        EnabledCase{"not_logged_in", {false, false, true, true}, {true, false, false, true, true, true}},
        EnabledCase{"no_service_answer", {true, false, true, false}, {true, true, true, false, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayMenu, SeparatorsFollowTheFirstThirdAndFifthItems) {
    std::vector<int> values;
    std::vector<bool> separators;
    for (const auto& item : TrayMenuModel::buildItems(TrayState{}, "en")) {
        values.push_back(item.value);
        separators.push_back(item.separatorAfter);
    }
    // The six item values skip 110, which matches _getStringId(110) returning -1 above.
    EXPECT_EQ(values, (std::vector<int>{107, 108, 109, 111, 112, 113}));
    // With six items, true at indexes 0, 2 and 4 splits the menu into groups of 1, 2, 2 and 1
    // items.
    EXPECT_EQ(separators, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(TrayMenu, EachChoiceHasItsAction) {
    // Records each callback as a string so the order of calls can be compared as a whole.
    struct Rec : kvapp::TrayActions {
        void showKivoro() override { done.push_back("show"); }
        void notify(int c) override { done.push_back("notify " + std::to_string(c)); }
        void launchUpdater() override { done.push_back("updater"); }
        void openHelp() override { done.push_back("help"); }
        void quit() override { done.push_back("quit"); }
        std::vector<std::string> done;
    } rec;
    // 0 and 110 are not item values and must trigger nothing, so eight inputs give six records.
    // Two of the values notify rather than call a dedicated method.
    for (int v : {107, 108, 109, 111, 112, 113, 0, 110}) TrayMenuModel::act(v, rec);
    EXPECT_EQ(rec.done, (std::vector<std::string>{"show", "notify 320", "updater", "help",
                                                  "notify 322", "quit"}));
}

}  // namespace
