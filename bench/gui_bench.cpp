// How fast the result browser fills and switches views over large found trees: the NTFS bench image
// (100,000 files), one folder of 100,000 files, and a made-up tree of 1,000,000 items. Runs on Qt's
// offscreen platform unless another is named.
//
//   build/bench/gui_bench [image]     (default: $VQU_BENCH_IMAGES or /work/bench-images, ntfs-bench.img)

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "browser/data_found_dialog.h"
#include "browser/found_list_model.h"
#include "browser/found_views.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "platform/utf.h"
#include "shell/job_state.h"

namespace vqu {

namespace {

// One timed step with its limit, both in seconds. `what` is a borrowed pointer, so the text behind
// it must last until RunProgram prints the table.
struct Figure {
  const char* what;
  double seconds;
  double target;
};

// Filled by Measure in the order the steps run, which is also the order of the printed table.
std::vector<Figure> g_figures;

// Runs `step`, then lets the windows paint, and records the time of both.
void Measure(const char* what, double target, const std::function<void()>& step) {
  QElapsedTimer timer;
  timer.start();
  step();
  QCoreApplication::processEvents();
  // Handling events alone may leave drawing for later, so visible windows are repainted here at
  // once, inside the timed span. Otherwise a step could look fast because its painting had not
  // happened yet.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible()) widget->repaint();
  }
  g_figures.push_back({what, static_cast<double>(timer.nsecsElapsed()) / 1e9, target});
}

// Puts the new node at the head of the parent's child list, so adding costs the same however many
// siblings there are. The children end up in reverse order of creation: adding a, b, c gives the
// list c, b, a.
NODE* AddNode(NODE& parent, const std::u16string& name, std::uint8_t flags, std::uint64_t size) {
  NODE* node = g_session.tree.NewNode();
  g_session.tree.SetName(*node, name);
  node->flags = flags;
  node->size = size;
  node->accessDate = 0x3A21;
  node->createDate = 0x3A21;
  node->parent = &parent;
  node->next = parent.firstChild;
  parent.firstChild = node;
  return node;
}

std::u16string Number(const char16_t* prefix, std::uint32_t n) { return prefix + ToUtf16(std::to_string(n)); }

// `folders` folders under the root, each with `files` files; every third item deleted.
void MakeTree(std::uint32_t folders, std::uint32_t files) {
  g_session.tree.Start(5);
  for (std::uint32_t f = 0; f < folders; ++f) {
    // A node without NODE_LIVE counts as deleted, so folders 0, 3, 6 and so on are deleted folders
    // that still hold live files.
    NODE* folder =
        AddNode(*g_session.tree.root, Number(u"folder ", f), f % 3 == 0 ? NODE_FOLDER : NODE_LIVE | NODE_FOLDER, 0);
    for (std::uint32_t i = 0; i < files; ++i) {
      // 7919 shares no factor with 100,000 or 999, so the names are a shuffled run without
      // duplicates and sorting has real work. With 100,000 files, i = 1 gives "file 7919.txt" and
      // i = 13 gives 102,947 % 100,000, so "file 2947.txt".
      AddNode(*folder, Number(u"file ", (i * 7919U) % files) + u".txt", i % 3 == 0 ? 0 : NODE_LIVE, i * 13ULL);
    }
  }
}

// Finds the button by the object name the dialog's constructor gives it; a new name there must be
// repeated here.
QPushButton& ViewSwitch(CVelquorDataFoundDialog& dialog) {
  return *dialog.findChild<QPushButton*>(QStringLiteral("viewSwitch"));
}

void BenchBrowser(const char* label, double fillTarget, double switchTarget) {
  std::string fill = std::string(label) + ": fill the dialog";
  std::string toDeleted = std::string(label) + ": switch to deleted view";
  std::string toAll = std::string(label) + ": switch back to all";
  static std::vector<std::string> names;  // the figures keep pointers to their labels
  names.push_back(fill);
  names.push_back(toDeleted);
  names.push_back(toAll);
  const char* fillName = names[names.size() - 3].c_str();
  const char* deletedName = names[names.size() - 2].c_str();
  const char* allName = names[names.size() - 1].c_str();
  // Built outside the timed steps. The first show() starts the fill through showEvent, so the
  // first figure holds the fill and the paint but not the creation of the widgets.
  CVelquorDataFoundDialog dialog;
  Measure(fillName, fillTarget, [&] { dialog.show(); });
  Measure(deletedName, switchTarget, [&] { ViewSwitch(dialog).click(); });
  Measure(allName, switchTarget, [&] { ViewSwitch(dialog).click(); });
}

}  // namespace

int RunProgram(int argc, char** argv) {
  // Must come before QApplication is built, since Qt picks its platform there. A variable that is
  // set but empty counts as not set.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  std::filesystem::path image;
  // QApplication takes its own options out of argc and argv, so argv[1] is the first argument Qt
  // did not use.
  if (argc > 1) {
    image = argv[1];
  } else {
    const char* folder = std::getenv("VQU_BENCH_IMAGES");
    image = std::filesystem::path(folder != nullptr ? folder : "/work/bench-images") / "ntfs-bench.img";
  }

  if (std::filesystem::exists(image)) {
    g_session.Reset();
    g_session.label = std::filesystem::absolute(image).string();
    bool ready = OpenVolume(g_session);
    if (ready) {
      PrepareLogicalDrive(g_session, DescribeOpenSource(g_session));
      ready = RecognizeVolume(g_session);
    }
    if (ready) {
      g_session.job.runFlag = 1;
      QElapsedTimer scan;
      scan.start();
      ScanVolume(g_session, SCAN_LOGICAL_DRIVE, nullptr);
      std::printf("scan of %s: %.3f s (not a browser figure)\n", image.c_str(), scan.nsecsElapsed() / 1e9);
      BenchBrowser("NTFS bench image", 1.0, 1.0);
    } else {
      std::printf("%s: cannot open or recognise the image\n", image.c_str());
    }
  } else {
    std::printf("%s: no such image (tools/make-bench-images.sh makes it)\n", image.c_str());
  }

  {
    MakeTree(1, 100'000);
    CVelquorDataFoundDialog dialog;
    dialog.show();
    NODE* folder = g_session.tree.root->firstChild;
    Measure("folder of 100,000 files: show it in the list", 0.5, [&] { dialog.ShowFolder(folder); });
    Measure("folder of 100,000 files: sort by name", 0.5, [&] { dialog.SortByColumn(FoundListModel::COLUMN_NAME); });
    Measure("folder of 100,000 files: tick every file (tree box)", 0.5, [&] { dialog.ToggleTreeNode(folder); });
  }

  // The dialog of the block above is destroyed by now, so no view still points into the tree that
  // is replaced here.
  MakeTree(1'000, 999);  // 1,000,000 items with the folders
  BenchBrowser("1,000,000 items", 1.0, 1.0);
  Measure("1,000,000 items: release the tree", 0.02, [] { g_session.tree.Release(); });
  g_session.Reset();

  std::printf("\n%-60s %10s %10s\n", "step", "seconds", "target");
  int over = 0;
  for (const Figure& figure : g_figures) {
    // A time equal to the target passes. A missing image adds no figure, so it does not by itself
    // turn the exit code to 1.
    const bool slow = figure.seconds > figure.target;
    over += slow ? 1 : 0;
    std::printf("%-60s %10.3f %10g%s\n", figure.what, figure.seconds, figure.target, slow ? "  OVER" : "");
  }
  return over == 0 ? 0 : 1;
}

}  // namespace vqu

int main(int argc, char** argv) { return vqu::RunProgram(argc, argv); }
