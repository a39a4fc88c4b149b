#include "interaction/solve_verdict_words.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// The words' places take their arguments in order, a figure as its digits on either side of
// the point whatever the figure; a sentence for every doubt, the RMSE where it is the doubt.
TEST(SolveVerdictWordsTest, PlacesTakeTheirArgumentsInTheBatchsDigits) {
  EXPECT_EQ(uic::DecimalArguments(1.5468, 3), (std::vector<std::string>{"1", "547"}));
  EXPECT_EQ(uic::DecimalArguments(0.04, 1), (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(uic::NoFitSentence(0.6694, true, "25-39", false)
                .English()
                .find("fits the tracks of frames 25-39: no free-motion solve from any two of them"),
            std::string("the camera moved, but no camera path was found that ").size());
  // A tripod run tried no free-motion start, and its sentences say none.
  for (const std::string frames : {"", "25-39", "7"}) {
    SCOPED_TRACE(frames);
    for (const bool searched : {true, false}) {
      const std::string said =
          uic::NoFitSentence(0.6694, searched, frames, frames == "7").English();
      EXPECT_EQ(said.find('%'), std::string::npos) << said;
      EXPECT_NE(said.find(frames.empty() ? "RMSE of 0.669 px," : "RMSE of 0.669 px there"),
                std::string::npos)
          << said;
      EXPECT_EQ(said.find("free-motion") != std::string::npos, searched && frames != "7") << said;
    }
  }
  for (int doubt = int(PathDoubt::kNone); doubt <= int(PathDoubt::kUnmeasured); ++doubt) {
    const std::string said = uic::UndeterminedSentence(PathDoubt(doubt), 0.3126).English();
    SCOPED_TRACE(said);
    EXPECT_EQ(said.rfind("the exports hold a camera path, but the solve cannot vouch for it", 0),
              0u);
    EXPECT_EQ(said.find("0.313 px") != std::string::npos,
              PathDoubt(doubt) == PathDoubt::kRmseBeyondLimit);
    // Every place filled (a percent sign may follow a figure).
    for (size_t at = said.find('%'); at != std::string::npos; at = said.find('%', at + 1)) {
      EXPECT_FALSE(at + 1 < said.size() && std::isdigit(static_cast<unsigned char>(said[at + 1])));
    }
  }
}

}  // namespace
