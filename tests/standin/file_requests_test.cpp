/*
 * Checks that file dialogs are answered from a queue: requests made through a plain function
 * pointer take the queued answers oldest first, and each request that is understood is recorded.
 * The pointer carries no object, so a request reaches the FileRequests that is active at the time,
 * here the one each test constructs. Dialog plays the module's side and owns the buffers that
 * answers are written into. The return value says whether the request was understood (0) or not
 * (1), while the result field tells how the dialog ended.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/services/file_requests.h"
#include "host/services/services.h"

namespace veltra::host {
namespace {

// A dialog as the module fills it: buffers of bufLen bytes, the folder and a filter offered.
struct Dialog {
    char path[64] = "/old/folder";
    char baseName[64] = "*.vlp";
    char fullName[64] = "";
    LWFileReqLocal req{};
    // The request points into this object's own arrays, so a Dialog must not be copied: the copy's
    // request would still write into the original.
    explicit Dialog(int type = FREQ_SAVE, int bufLen = 64) {
        req.reqType = type;
        // No answer gives 99, so finding it afterwards proves that the call left the result alone.
        req.result = 99;
        req.title = "Bake Particles";
        req.fileType = "vlp";
        req.path = path;
        req.baseName = baseName;
        req.fullName = fullName;
        // A length below 64 makes the buffers look smaller than they are. It must not exceed 64,
        // the real size of the arrays.
        req.bufLen = bufLen;
    }
    int run() { return FileRequests::function()(LWFILEREQ_VERSION, &req); }
};

TEST(FileRequests, AnswersInQueueOrderAndCancelsWhenNothingIsQueued) {
    FileRequests files;
    files.queueFile("/tmp/out/smoke.vlp");
    files.queueCancel();

    Dialog first;
    ASSERT_EQ(first.run(), 0);
    EXPECT_EQ(first.req.result, 1);
    EXPECT_STREQ(first.fullName, "/tmp/out/smoke.vlp");
    EXPECT_STREQ(first.path, "/tmp/out");       // the folder the dialog ended in
    EXPECT_STREQ(first.baseName, "smoke.vlp");

    Dialog second(FREQ_LOAD);
    ASSERT_EQ(second.run(), 0);
    EXPECT_EQ(second.req.result, 0);
    EXPECT_STREQ(second.fullName, "");  // a cancel leaves the buffers as they were
    EXPECT_STREQ(second.path, "/old/folder");

    Dialog third;  // queue empty: cancelled
    ASSERT_EQ(third.run(), 0);
    EXPECT_EQ(third.req.result, 0);

    ASSERT_EQ(files.requests().size(), 3u);
    const FileRequestRecord& r = files.requests()[0];
    EXPECT_EQ(r.reqType, FREQ_SAVE);
    EXPECT_EQ(r.title, "Bake Particles");
    EXPECT_EQ(r.fileType, "vlp");
    EXPECT_EQ(r.path, "/old/folder");  // what the module offered, not what was answered
    EXPECT_EQ(r.baseName, "*.vlp");
    EXPECT_EQ(r.answer.value(), "/tmp/out/smoke.vlp");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(files.requests()[1].reqType, FREQ_LOAD);
    EXPECT_FALSE(files.requests()[1].answer.has_value());
    EXPECT_FALSE(files.requests()[2].answer.has_value());
    EXPECT_EQ(files.pending(), 0u);
}

TEST(FileRequests, ANameLongerThanTheBuffersFailsInsteadOfBeingCut) {
    FileRequests files;
    files.queueFile("/a/b/exactly.vlp");      // 16 characters + terminator: needs 17 bytes
    // Queued twice, so the second dialog finds an answer even if the failed one uses up the first.
    files.queueFile("/a/b/exactly.vlp");
    Dialog tight(FREQ_SAVE, 16);
    ASSERT_EQ(tight.run(), 0);
    EXPECT_EQ(tight.req.result, -1);
    EXPECT_STREQ(tight.fullName, "");
    Dialog roomy(FREQ_SAVE, 17);
    ASSERT_EQ(roomy.run(), 0);
    EXPECT_EQ(roomy.req.result, 1);
    EXPECT_STREQ(roomy.fullName, "/a/b/exactly.vlp");
    EXPECT_EQ(files.requests().size(), 2u);
}

TEST(FileRequests, ARequestNotUnderstoodTakesNoAnswer) {
    FileRequests files;
    files.queueFile("kept.vlp");
    Dialog d;
    EXPECT_EQ(FileRequests::function()(LWFILEREQ_VERSION + 1, &d.req), 1);
    EXPECT_EQ(d.req.result, 99);
    d.req.fullName = nullptr;
    EXPECT_EQ(d.run(), 1);
    EXPECT_EQ(FileRequests::function()(LWFILEREQ_VERSION, nullptr), 1);
    // None of the three refused calls has taken the queued answer or left a record.
    EXPECT_EQ(files.pending(), 1u);
    EXPECT_TRUE(files.requests().empty());
}

TEST(FileRequests, IsAnsweredByNameOnceInstalled) {
    Scene scene;
    Services host(scene);
    EXPECT_EQ(Services::globalFunc()(LWFILEREQFUNC_GLOBAL, GFUSE_TRANSIENT), nullptr);
    FileRequests files;
    files.install(host);
    EXPECT_EQ(Services::globalFunc()(LWFILEREQFUNC_GLOBAL, GFUSE_TRANSIENT),
              reinterpret_cast<void*>(FileRequests::function()));
}

TEST(FileRequests, WithoutAnActiveServiceNothingIsUnderstood) {
    Dialog d;
    // No FileRequests exists here, so this also relies on those of earlier tests no longer being
    // active once destroyed.
    EXPECT_EQ(d.run(), 1);
}

}  // namespace
}  // namespace veltra::host
