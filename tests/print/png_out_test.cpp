/*
 * Tests png_write_canvas on the in-memory canvas. A round trip through libpng's simplified reader
 * shows that all 16 palette indices and a single pixel come back as their palette RGB, and writing
 * fails into a missing folder or from a closed canvas. The other tests fix how the picture reaches
 * its name: anything there that is not a regular file is refused and left as it was. A regular
 * file is replaced by one with mode 0600, and a write that fails part way leaves the earlier file
 * and no other file in the folder. The canvas is global, so each test resets, opens and closes it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "print/png_out.h"
#include "screen/canvas.h"

namespace {

TEST(PngOut, CanvasComesBackPixelForPixelInPaletteColours) {
    canvas_reset_for_test();
    canvas_open();
    for (int i = 0; i < 16; i++) fill_box(i * 40, 0, i * 40 + 39, 479, i);
    put_pixel(5, 7, 9);
    const std::string path = std::string(KEDRO_BINARY_DIR) + "/png_out_test.png";
    ASSERT_EQ(png_write_canvas(path.c_str()), 0);

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 480u);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    auto at = [&](int x, int y) { return &rgb[((size_t)y * 640 + x) * 3]; };
    for (int i = 0; i < 16; i++) {
        const uint8_t* p = at(i * 40 + 20, 300);
        EXPECT_EQ(p[0], palette[i].r) << i;
        EXPECT_EQ(p[1], palette[i].g) << i;
        EXPECT_EQ(p[2], palette[i].b) << i;
    }
    EXPECT_EQ(at(5, 7)[0], 0x55);
    EXPECT_EQ(at(5, 7)[2], 0xFF);

    EXPECT_EQ(png_write_canvas("/nonexistent/dir/x.png"), -1);
    canvas_close();
    EXPECT_EQ(png_write_canvas(path.c_str()), -1);
    canvas_reset_for_test();
}

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the PNG signature bytes arrive unchanged.
std::string slurp(const fs::path& p) {
    std::stringstream ss;
    ss << std::ifstream(p, std::ios::binary).rdbuf();
    return ss.str();
}

// Files of a folder whose names start with `stem` (left-over temporary files show up here).
int entries_named(const fs::path& dir, const std::string& stem) {
    // An empty stem matches every name, because rfind(stem, 0) == 0 asks whether the name starts
    // with it. The tests pass an empty stem to count all entries.
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(stem, 0) == 0) n++;
    return n;
}

// Whatever is at the name and is not a regular file is refused and stays exactly as it was; a
// regular file is replaced by a new private file.
TEST(PngOut, WritesOnlyOverRegularFilesAndMakesThemPrivate) {
    const fs::path dir = fs::path(KEDRO_BINARY_DIR) / "png_out_targets";
    fs::remove_all(dir);
    fs::create_directories(dir / "folder.png");
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir / "null.png");
    std::ofstream(dir / "old.png") << "an older picture";
    ASSERT_EQ(chmod((dir / "old.png").c_str(), 0644), 0);
    // A reader on the FIFO, so that a writer would not wait but pour the picture into it.
    const int reader = open((dir / "fifo.png").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    canvas_reset_for_test();
    canvas_open();
    fill_box(0, 0, 99, 99, 4);
    // rc is what png_write_canvas must return, and type is what symlink_status must find at the
    // name afterwards. symlink_status does not follow links, so null.png must still be seen as a
    // link.
    struct Case { const char* name; int rc; fs::file_type type; };
    const Case cases[] = {
        {"folder.png", -1, fs::file_type::directory},
        {"fifo.png", -1, fs::file_type::fifo},
        {"null.png", -1, fs::file_type::symlink},
        {"old.png", 0, fs::file_type::regular},
        {"new.png", 0, fs::file_type::regular},
    };
    for (const Case& c : cases) {
        const fs::path p = dir / c.name;
        EXPECT_EQ(png_write_canvas(p.c_str()), c.rc) << c.name;
        EXPECT_EQ(fs::symlink_status(p).type(), c.type) << c.name;
        // Only successful writes are checked. Even old.png, which was 0644, must now be 0600, and
        // bytes 1 to 3 must be the letters PNG of the PNG signature.
        if (c.rc == 0) {
            struct stat st;
            ASSERT_EQ(stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
            EXPECT_EQ(slurp(p).substr(1, 3), "PNG") << c.name;
        }
    }
    char buf[16];
    // With the non-blocking reader open, any write into the FIFO would have left bytes here. A
    // return of 0 means end of file with no data.
    EXPECT_EQ(read(reader, buf, sizeof buf), 0) << "nothing was written into the FIFO";
    close(reader);
    EXPECT_EQ(fs::read_symlink(dir / "null.png"), "/dev/null");
    // Five entries remain: the three refused targets, old.png and new.png. So no temporary file of
    // any name is left.
    EXPECT_EQ(entries_named(dir, ""), 5) << "no temporary file is left behind";
    canvas_close();
    canvas_reset_for_test();
    fs::remove_all(dir);
}

// A write that fails half-way (here: the file size limit, as on a full disk) leaves the old
// picture as it was and no temporary file.
TEST(PngOut, AFailedWriteLeavesTheOldFile) {
    const fs::path dir = fs::path(KEDRO_BINARY_DIR) / "png_out_failed";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path p = dir / "shot.png";
    std::ofstream(p) << "the picture of yesterday";

    canvas_reset_for_test();
    canvas_open();
    for (int i = 0; i < 16; i++) fill_box(i * 40, 0, i * 40 + 39, 479, i);
    // The size limit is set only in the forked child, so the parent can still inspect the folder.
    // SIGXFSZ is ignored so that going past 100 bytes makes the write fail with EFBIG instead of
    // ending the child.
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small = {100, 100};
        setrlimit(RLIMIT_FSIZE, &small);
        const int rc = png_write_canvas(p.c_str());
        _exit(rc == -1 && errno == EFBIG ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the write failed with EFBIG";
    // The old content is intact and shot.png is the only entry, so the failed write neither
    // touched the old file nor left another file behind.
    EXPECT_EQ(slurp(p), "the picture of yesterday");
    EXPECT_EQ(entries_named(dir, ""), 1);
    canvas_close();
    canvas_reset_for_test();
    fs::remove_all(dir);
}

}  // namespace
