// Score forms: reading the document and the weighted score.
#include <gtest/gtest.h>

#include <boost/property_tree/xml_parser.hpp>
#include <sstream>

#include "common/QVLogger.h"
#include "common/ZyRScoreForm.h"
#include "tests/support/TempTree.h"

namespace {

// Wraps the question elements in a Form with a Title and Questions, parses them with boost, loads
// the form and returns its weighted score.
float Score(const std::string& questions)
{
    SettingsTree tree;
    std::istringstream in("<Form><Title>T</Title><Questions>" + questions + "</Questions></Form>");
    boost::property_tree::read_xml(in, tree);
    ZyRScoreForm form;
    form.Load(tree.get_child("Form"));
    return form.GetWeightedScore();
}

// One question element with the text "q" and the given type, weight and answer.
std::string Q(int type, int weight, int answer)
{
    return "<Question><Question>q</Question><Type>" + std::to_string(type) + "</Type><Weight>" +
           std::to_string(weight) + "</Weight><Answer>" + std::to_string(answer) + "</Answer></Question>";
}

} // namespace

TEST(ZyRScoreForm, WeightedScores)
{
    EXPECT_FLOAT_EQ(Score(""), 0.0f);
    EXPECT_FLOAT_EQ(Score(Q(0, 1, -1)), 0.0f);
    // A type-0 answer of 0 scores full and 1 scores nothing, so two questions of equal weight give
    // 0.5.
    EXPECT_FLOAT_EQ(Score(Q(0, 1, 0) + Q(0, 1, 1)), 0.5f);
    // The unanswered weight-5 question adds no weight, so the type-1 answer of 3 alone gives 0.75.
    EXPECT_FLOAT_EQ(Score(Q(1, 2, 3) + Q(1, 5, -1)), 0.75f);
    EXPECT_FLOAT_EQ(Score(Q(0, 0, 0)), 0.0f);
    // A lower-case child is not a question.
    EXPECT_FLOAT_EQ(
        Score(Q(0, 1, 1) + "<question><Type>0</Type><Weight>1</Weight><Answer>0</Answer></question>"), 0.0f);
}

TEST(ZyRScoreForm, OutOfRangeTypeIsLoggedAndCountedAsYesNo)
{
    // The callback lines are checked only after the log has a writable folder and is enabled.
    TempTree tree; // the log must be writable for its lines to be seen
    AppLog().SetFolder(tree.Root().string() + "/");
    AppLog().SetEnabled(true);
    int warnings = 0;
    AppLog().SetCallback([&](const std::string& line) {
        warnings += line.find("Answer type out of range") != std::string::npos;
    });
    const float score = Score(Q(2, 1, 0));
    // Cleared before warnings, which the callback captures, goes out of scope.
    AppLog().SetCallback(nullptr);
    EXPECT_FLOAT_EQ(score, 1.0f);
    EXPECT_EQ(warnings, 1);
}

TEST(ZyRScoreForm, MissingQuestionsThrowsAndBadNumbersKeepDefaults)
{
    SettingsTree tree;
    std::istringstream in("<Form><Title>T</Title><ScoredDate>soon</ScoredDate></Form>");
    boost::property_tree::read_xml(in, tree);
    ZyRScoreForm form;
    // Load reads the title before throwing on the missing Questions, and the unparsable ScoredDate
    // leaves 0.
    EXPECT_THROW(form.Load(tree.get_child("Form")), boost::property_tree::ptree_bad_path);
    EXPECT_EQ(form.GetTitle(), "T");
    EXPECT_EQ(form.GetScoredDate(), 0);

    SettingsTree q;
    std::istringstream qin("<Question><Weight>heavy</Weight></Question>");
    boost::property_tree::read_xml(qin, q);
    ZyRScoreQuestion question;
    question.Load(q.get_child("Question"));
    // A non-numeric weight keeps the default of 1, and the missing answer stays -1.
    EXPECT_EQ(question.GetWeight(), 1);
    EXPECT_EQ(question.GetAnswer(), -1);
}
