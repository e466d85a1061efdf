# Time against folder size for each tool, from the benchmark's --data file.
# gnuplot -e "data='results.dat'; out='results.png'" plot.gp
set terminal pngcairo size 800,500 font ",11"
set output out
set title "Emptying the old folder: median time of a whole run"
set logscale xy
set xrange [700:150000]
set xlabel "files in the old folder"
set ylabel "seconds"
set key top left
set grid
plot data using 1:2 with linespoints lw 2 title "host build (emulated device)", \
     data using 1:3 with linespoints lw 2 title "find -maxdepth 1 -type f -delete", \
     data using 1:4 with linespoints lw 2 title "device image under cerun", \
     data using 1:5 with linespoints lw 2 title "device image, alignment unchecked", \
     data using 1:6 with linespoints lw 2 title "SPCleanup.exe under Wine"
