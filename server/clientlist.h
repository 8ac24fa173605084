#pragma once
// ClientList: the node's connected clients, newest first, as a doubly linked list.
// The list owns its nodes and no client: AddClient allocates a node, RemoveClient releases it.

#include <QByteArray>

class TGereClient;

struct TClientNode {
    TGereClient* Client = nullptr; // not owned
    TClientNode* Prev = nullptr;
    TClientNode* Next = nullptr;
};

// First node, or null when no client is connected.
extern TClientNode* ClientList;

// Links the client in at the front.
void AddClient(TGereClient* client);
// Unlinks the client's node; a client that is not in the list changes nothing.
void RemoveClient(TGereClient* client);

// The traversals send one SendStr per client, newest first. A send can end the session of the
// client it sends to (which then leaves the list inside the send); the walk reads the next node
// before each send, so it goes on with the clients that follow.
void SendToClients(const QByteArray& text);
void SendToOtherClients(const QByteArray& text, const TGereClient* skip);
// "Termine\n" to every client; closes nothing.
void SendTermineToClients();

// Calls f(client) for every client, newest first, safe against the client leaving during f.
template <class F> void ForEachClient(F&& f) {
    for (TClientNode* node = ClientList; node != nullptr;) {
        TClientNode* next = node->Next;
        f(*node->Client);
        node = next;
    }
}
