// The machine's ceiling for the /version run: one thread, epoll, and a fixed
// answer written for every request seen. No parsing, no token, no JSON: what
// is left is the socket work every server pays, so it bounds what any of
// them can reach here while wrk shares the cores.
#define _GNU_SOURCE
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static const char kAnswer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 22\r\n\r\n{\"version\":\"0.0.0-x\"}\n";

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: ceiling PORT\n");
    return 2;
  }
  int one = 1;
  int l = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)atoi(argv[1]));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(l, (struct sockaddr*)&a, sizeof a) != 0 || listen(l, 1024) != 0) {
    perror("listen");
    return 1;
  }
  int ep = epoll_create1(0);
  struct epoll_event e = {.events = EPOLLIN, .data.fd = l};
  epoll_ctl(ep, EPOLL_CTL_ADD, l, &e);
  struct epoll_event ev[256];
  char buf[16384];
  for (;;) {
    int n = epoll_wait(ep, ev, 256, -1);
    for (int i = 0; i < n; i++) {
      int fd = ev[i].data.fd;
      if (fd == l) {
        int s;
        while ((s = accept4(l, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
          setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          struct epoll_event x = {.events = EPOLLIN, .data.fd = s};
          epoll_ctl(ep, EPOLL_CTL_ADD, s, &x);
        }
        continue;
      }
      ssize_t k = read(fd, buf, sizeof buf);
      if (k <= 0) {
        close(fd);
        continue;
      }
      for (ssize_t j = 0; j + 3 < k; j++)
        if (memcmp(buf + j, "\r\n\r\n", 4) == 0 && write(fd, kAnswer, sizeof kAnswer - 1) < 0) break;
    }
  }
}
