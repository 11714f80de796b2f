#!/usr/bin/env python3
"""The administrators' side of the soak: WORKERS threads, each on its own keep-alive
connection, log in as the site's administrator and go round the question list, an
import preview (never stored), the paper list and a logout, until the deadline. Every
answer that is not the expected page counts as an error; one line per error goes to
stderr and the totals to stdout at the end ("ADMIN requests=N errors=E").

    admin_load.py HOST:PORT PASSWORD_FILE WORKERS SECONDS
"""
import http.client
import re
import sys
import threading
import time
import urllib.parse

address, password_file, workers, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
host, port = address.rsplit(':', 1)
password = open(password_file, encoding='utf-8').read().strip()
deadline = time.monotonic() + seconds
lock = threading.Lock()
totals = {'requests': 0, 'errors': 0}
# Two blocks of the plain import format: a true/false question and a choice question.
IMPORT = '软件测试能发现错误（对）\n\n下列属于整数的是（B）\nA、1.5\nB、2\nC、2.5'


def count(error=None):
    with lock:
        totals['requests'] += 1
        if error:
            totals['errors'] += 1
            print('admin error:', error, file=sys.stderr, flush=True)


class Admin:
    def __init__(self):
        self.connection = http.client.HTTPConnection(host, int(port), timeout=30)
        self.cookies = {}

    def send(self, method, path, fields=None):
        headers = {'Cookie': '; '.join(f'{k}={v}' for k, v in self.cookies.items())}
        body = None
        if fields is not None:
            body = urllib.parse.urlencode(fields).encode()
            headers['Content-Type'] = 'application/x-www-form-urlencoded'
        for attempt in range(2):
            try:
                self.connection.request(method, path, body=body, headers=headers)
                response = self.connection.getresponse()
                text = response.read().decode('utf-8', 'replace')
                break
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                # The host closes a keep-alive connection after its last allowed request.
                self.connection.close()
                if attempt == 1:
                    raise
        for header, value in response.getheaders():
            if header.lower() == 'set-cookie':
                pair = value.split(';', 1)[0]
                name, _, content = pair.partition('=')
                self.cookies[name.strip()] = content.strip()
        if response.getheader('Connection', '').lower() == 'close':
            self.connection.close()
        return response.status, text

    def expect(self, method, path, fields, status, marker):
        try:
            got, text = self.send(method, path, fields)
        except Exception as error:  # a reset or a timeout is an error of the run
            count(f'{method} {path}: {error!r}')
            # A request cut off leaves the connection unusable: the next one connects
            # anew instead of failing at once, over and over.
            self.connection.close()
            return None
        if got != status or marker not in text:
            count(f'{method} {path}: status {got}, {text[:200]!r}')
            return None
        count()
        return text

    def round(self):
        self.cookies.clear()
        if self.expect('POST', '/admin/Login.asp', {'Admin_Name': 'admin', 'Admin_Pass': password},
                       200, '') is None:
            return
        page = self.expect('GET', '/admin/QuestionImport.asp', None, 200, 'CsrfToken')
        token = re.search(r'name="CsrfToken" value="([^"]*)"', page or '')
        self.expect('GET', '/admin/QuestionList.asp', None, 200, '<table')
        if token:
            self.expect('POST', '/admin/QuestionImport.asp',
                        {'CsrfToken': token.group(1), 'Question_Category': '1', 'Question_Type': '2',
                         'Step': 'Preview', 'Question_Content': IMPORT}, 200, '共')
        self.expect('GET', '/admin/PaperList.asp', None, 200, '<table')
        if token:
            self.expect('POST', '/admin/Logout.asp', {'CsrfToken': token.group(1)}, 302, '')


def work():
    admin = Admin()
    while time.monotonic() < deadline:
        admin.round()


threads = [threading.Thread(target=work) for _ in range(workers)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(f"ADMIN requests={totals['requests']} errors={totals['errors']}", flush=True)
