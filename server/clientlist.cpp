/*
 * Keeps the clients in a doubly linked list headed by ClientList and sends a ready-made line to
 * them through ForEachClient.
 */
#include "server/clientlist.h"

#include "protocol/chatline.h"
#include "server/gereclient.h"

TClientNode* ClientList = nullptr;

void AddClient(TGereClient* client) {
    // The new node becomes the head: adding A, then B, gives B, A.
    auto* node = new TClientNode{client, nullptr, ClientList};
    if (ClientList != nullptr)
        ClientList->Prev = node;
    ClientList = node;
}

void RemoveClient(TGereClient* client) {
    TClientNode* node = ClientList;
    while (node != nullptr && node->Client != client)
        node = node->Next;
    if (node == nullptr)
        return;
    // A node without Prev is the head, so ClientList itself must move on.
    if (node->Prev != nullptr)
        node->Prev->Next = node->Next;
    else
        ClientList = node->Next;
    if (node->Next != nullptr)
        node->Next->Prev = node->Prev;
    delete node;
}

void SendToClients(const QByteArray& text) {
    ForEachClient([&](TGereClient& client) { client.SendStr(text); });
}

void SendToOtherClients(const QByteArray& text, const TGereClient* skip) {
    ForEachClient([&](TGereClient& client) {
        // Compared by address; a null skip leaves nobody out.
        if (&client != skip)
            client.SendStr(text);
    });
}

void SendTermineToClients() { SendToClients(BuildShutdownLine()); }
