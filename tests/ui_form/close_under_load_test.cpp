// The window's close while one client floods: every client that reads gets its lines and then
// "Termine" within the drain main gives them; one that does not read is closed after a whole line.
#include "platform/wsocket.h"
#include "tests/support/nodefixture.h"

#include <QApplication>
#include <sys/socket.h>

namespace {

class CloseUnderLoadTest : public NodeFixture {};

QByteArray FloodLine(int i) {
    return "00000000flood> " + QByteArray::number(i) + " " + QByteArray(980, 'x') + "\n";
}

// Whole flood lines numbered from 0, nothing else; their count, or -1.
int WholeLines(const QByteArray& data) {
    if (!data.isEmpty() && !data.endsWith('\n'))
        return -1;
    const QList<QByteArray> lines = data.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] + "\n" != FloodLine(int(i)))
            return -1;
    return int(lines.size() - 1);
}

TEST_F(CloseUnderLoadTest, ReadersGetEveryLineThenTermineAndAStalledOneWholeLines) {
    QApplication::setQuitOnLastWindowClosed(false);
    form->show();
    RawPeer& reader = AddPeer();
    RawPeer& stalled = AddPeer();
    int small = 4096;
    ::setsockopt(stalled.Fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    RawPeer& flooder = AddPeer();
    constexpr int kLines = 500; // within the stalled one's 1 MiB queue bound
    QByteArray flood;
    for (int i = 0; i < kLines; ++i)
        flood += FloodLine(i);
    flooder.Send(flood);
    ASSERT_TRUE(reader.WaitForBytes(flood.size(), 10000));
    ASSERT_TRUE(form->close());
    const TWSocket::FinishCount count = TWSocket::WaitForFinished(); // as main does
    EXPECT_EQ(count.Sent, 2);
    EXPECT_EQ(count.Cut, 1);
    EXPECT_EQ(count.Failed, 0);
    ASSERT_TRUE(reader.WaitForClose(3000));
    EXPECT_EQ(reader.Received, flood + "Termine\n");
    ASSERT_TRUE(stalled.WaitForClose(30000)) << stalled.Received.size() << " bytes";
    const int got = WholeLines(stalled.Received);
    EXPECT_GT(got, 0) << stalled.Received.size() << " bytes, not whole lines";
    EXPECT_LT(got, kLines);
    ASSERT_TRUE(flooder.WaitForClose(3000));
    EXPECT_EQ(flooder.Received, "Termine\n");
}

} // namespace
