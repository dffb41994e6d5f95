// The baseline for the start-up benchmark: nothing but a process linked like trel-ax.
int main() {
    return 0;
}
