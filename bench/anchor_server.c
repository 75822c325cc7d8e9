/* The start-up anchor: the least a loopback server does before it answers GET /version. Every
 * request gets the same reply. Usage: anchor_server PORT */
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    static const char reply[] =
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n0.0.1";
    struct sockaddr_in address = {.sin_family = AF_INET};
    int server = socket(AF_INET, SOCK_STREAM, 0), on = 1;
    char request[4096];
    address.sin_port = htons((unsigned short)atoi(argc > 1 ? argv[1] : "0"));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(server, (struct sockaddr*)&address, sizeof address) != 0 || listen(server, 64) != 0)
        return 1;
    for (;;) {
        int client = accept(server, NULL, NULL);
        if (client < 0)
            continue;
        /* A client that has gone needs no answer. */
        if (read(client, request, sizeof request) > 0)
            (void)send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
        close(client);
    }
}
