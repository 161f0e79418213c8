; envelope.ctl - the built-in show, written for molqa.mp3 (125 BPM, 4/4, 100 bars, 192 s)
; One bar = 1920 ms, bar n starts at (n - 1) * 1.92 s. Every cut below sits on a bar line
; or a beat. Rows: down = source 1, up = source 2, right = source 3, master = master row.
; cross_fade mixes down -> up, cross_fade2 that mix -> right, cross_fade3 -> master.
; The show runs with master_with_fx: the master row's post-effects shape the master row
; alone, so they are set where cross_fade3 brings that row in.
; Lines are at most 127 characters; {for,from,to,step,ms} ramps take plain milliseconds.
00:00:00.000,start
$define,beat,480
$define,bar,1920
$define,phrase,7680

; ---------------------------------------------------------------- intro, bars 1-8
; Pads fade in: plasma breathing into the wandering curves through a soft map wipe.
00:00:00.000,source,down,plasma
source,up,curves
source,right,<none>
source,master,<none>
state,down,plasma1_tx,9000
state,down,plasma2_ty,13000
fader,mapalfa
mixer,fader_map,3
mixer,cross_fade,96
mixer,cross_fade2,0
mixer,cross_fade3,0
mixer,cross_fade_gen_sin,70
mixer,cross_fade_gen_freq,12
mixer,cross_fade_gen,on
posteffect,master,init
posteffect,down,saturation,110
posteffect,down,gausian,6
posteffect,down,red_level,170
posteffect,down,green_level,215
fx_overlay,$phrase-0-0,0-100,fade,0
00:00:07.680,fx_overlay,1920-3840-1920,0-70,pic,alfapic\logo.tga
posteffect,down,gausian,off
posteffect,down,mirror_ver,on
; the riser: the curves take over on the last two bars
00:00:11.520,mixer,cross_fade_gen,off
mixer,cross_fade,{for,96,255,8,3840}
00:00:13.440,source,right,rotozoom
state,right,p1,rotozoom\truchet.tga
state,right,zms1,6000

; ---------------------------------------------------------------- groove, bars 9-16
; The crash: a white flash, rotozoom cuts in over the curves with a lumakey.
00:00:15.360,fx_overlay,0-0-$beat,0-90,flash,0
fx_scene_fade,$beat,cross,0
fader2,lumakey
mixer,cross_fade2,200
mixer,fader2_key_level,48
posteffect,right,hue,96
posteffect,right,hue_level_gen,1
posteffect,right,gen,1,sin,60
posteffect,right,gen,1,freq,20
; bar 11: plasma comes back underneath, the wipe runs backwards in one bar
00:00:19.200,mixer,cross_fade,{for,255,0,15,1920}
00:00:21.120,source,up,picliner
state,up,photo,picliner\circuit.tga
state,up,ver,2
; bar 13: striped cuts on every beat of the phrase
00:00:23.040,fader,stripe
fader_param,16
mixer,cross_fade,160
fx_scene_fade,960,stripe_shift,hor
00:00:26.880,fader,fatstripe
00:00:28.800,mixer,cross_fade,{for,160,255,5,1440}

; ---------------------------------------------------------------- verse, bars 17-32
; Photos and the first 3D models: qz-3d keyed over picblur.
00:00:30.720,fx_overlay,0-0-$beat,0-70,flash,0
fx_scene_fade,960,blow,0
source,down,picblur
state,down,scale_anim,1
state,down,scale_anim_time,4000
state,down,rot_speed,3
source,up,qz-3d
state,up,model,knot.3d
state,up,model_flat,1
state,up,rot_yadd,6000
state,up,scale,2600
state,up,pos_z,1300
state,up,col1_g,150
state,up,col1_b,40
fader,lumakey
mixer,cross_fade,150
mixer,fader_key_level,32
mixer,cross_fade2,{for,200,0,10,1920}
posteffect,down,init
posteffect,down,sharpen,on
posteffect,up,rgb_split,on
posteffect,up,rgb_split_level,12
; bar 21: the shifter twirls on the third row, mixed in as a difference
00:00:38.400,source,right,shifter
state,right,twirl,on
state,right,fade_speed,6
fader2,dif
mixer,cross_fade2,{for,0,110,10,1920}
posteffect,right,gamma,140
posteffect,down,blue_level,200
fx_overlay,0-$phrase-$bar,0-60,fft_lines,640-360
; bar 25: the circuit board scrolls under the models, a rotating map wipe
00:00:46.080,source,down,picliner
state,down,photo,picliner\circuit.tga
state,down,ver,3
fader,mapalfarot
mixer,fader_map,5
mixer,fader_rotate,on
mixer,fader_rotate_add,6
mixer,cross_fade,128
mixer,cross_fade_gen_sin,50
mixer,cross_fade_gen_freq,30
mixer,cross_fade_gen,on
state,up,model,torus.3d
state,up,model_line,1
; bar 29: a combo on the master and the models go wire
00:00:53.760,combo,down,apply,0
fader2,add
mixer,cross_fade2,{for,110,60,5,1920}
state,up,model_flat,0
00:00:57.600,fx_scene_fade,$beat,adds,0
00:00:59.520,mixer,cross_fade_gen,off
mixer,cross_fade,{for,128,255,8,1920}

; ---------------------------------------------------------------- breakdown, bars 33-40
; No kick: slow layers, colour washes and the spectrum as a circle.
00:01:01.440,fx_scene_fade,3840,motion,0
source,down,alfapic
state,down,pic1,alfapic\ring.tga
state,down,roto1,1
state,down,pic2,alfapic\burst.tga
source,up,copper
state,up,bar_cnt,14
state,up,bar_size,40
fader,colorize
mixer,cross_fade,{for,255,100,5,7680}
mixer,cross_fade2,0
combo,down,apply,def
posteffect,up,saturation,120
posteffect,down,luma_blur,40
fx_overlay,$bar-11520-$bar,0-80,fft_osci,640-360-circ
; bar 37: noise on the third row, shading the colours
00:01:09.120,source,right,noise
state,right,pic,noise\sparks.tga
state,right,attr_blur,2
fader2,lumashade
mixer,cross_fade2,{for,0,140,10,1920}
posteffect,right,posterize,5
posteffect,right,blur,2
; bars 39-40: snare roll and riser; the render feedback row rises on the master fade
00:01:12.960,source,master,render
state,master,render_pos,2
posteffect,master,init
posteffect,master,mirror_hor,on
posteffect,master,hue,150
fader3,strobo
mixer,cross_fade3,{for,0,200,10,1920}
00:01:14.880,mixer,cross_fade3,{for,200,255,5,1440}
posteffect,down,luma_blur,off

; ---------------------------------------------------------------- drop 1, bars 41-56
; Full groove with the arpeggio: blocks and rotozoom in random vertical stripes.
00:01:16.800,fx_overlay,0-0-$beat,0-100,flash,0
fx_scene_fade,$bar,block_move,8
mixer,cross_fade3,0
fader3,cross
source,down,picblock
state,down,photo,pictures\nebula.tga
state,down,round,1
state,down,shad,1
source,up,rotozoom
state,up,p1,rotozoom\tartan.tga
state,up,p2,rotozoom\vx.tga
state,up,blend,1
fader,vstripes
mixer,cross_fade,140
mixer,cross_fade_gen_rand,60
mixer,cross_fade_gen_hold,12
mixer,cross_fade_gen,on
source,right,mtadist
state,right,pic,pictures\aurora.tga
state,right,time2_fft_mul,400
fader2,offset
mixer,cross_fade2,90
posteffect,up,rgb_split,on
posteffect,up,rgb_split_level,20
posteffect,up,rgb_split_level_type,rot
posteffect,up,kaleido,128
combo,down,select,all,on
combo,down,autochange_time,4
combo,down,autochange_mode,pingpong
combo,down,autochange_fade,on
combo,down,autochange,on
; bar 45
00:01:24.480,fader,hstripes
mixer,cross_fade2,{for,90,160,5,1920}
posteffect,right,crt,on
; bar 49: one wide stripe, the models pulse on the master row
00:01:32.160,fader,1hstripe
mixer,fader_outline,on
source,master,qz-3d
state,master,model,molqa.3d
state,master,pos_z,1400
state,master,fft_distort,1
state,master,distort_level,60
posteffect,master,init
posteffect,master,mirror_ver_cross,on
fader3,addsatur
mixer,cross_fade3,{for,0,120,8,1920}
; bar 53
00:01:39.840,fader,1vstripe
mixer,cross_fade_gen,off
mixer,cross_fade,200
fx_overlay,0-$phrase-0,0-50,rgb_split,rnd
00:01:45.600,mixer,cross_fade3,{for,120,0,8,1920}
combo,down,autochange,off
mixer,fader_outline,off

; ---------------------------------------------------------------- break, bars 57-64
; Kick, bass and toms: the scheme and the slicer push each other off on the beat.
00:01:47.520,fx_scene_fade,960,stripe_shift,ver
source,down,qz-schm
state,down,scheme,picliner\circuit.tga
state,down,type,6
state,down,v1,256
state,down,v2,4
state,down,v3,3
state,down,v6,1920
state,down,v7,40
source,up,picslicer
state,up,photo,pictures\skyline.tga
source,master,<none>
fader,shift1
mixer,cross_fade,{for,0,127,8,480}
mixer,cross_fade2,0
posteffect,up,rgb_split,off
posteffect,up,kaleido,off
posteffect,down,init
posteffect,down,trashhold,120
posteffect,down,trashhold_mix,rgb
posteffect,down,flip_hor,on
00:01:49.440,mixer,cross_fade,{for,128,255,8,480}
00:01:51.360,fader,shift2
mixer,cross_fade,{for,0,255,16,1920}
00:01:53.280,mixer,cross_fade,{for,255,0,16,1920}
; bar 61: a box follows the middle; the threshold gives way to a tile
00:01:55.200,fader,movebox
mixer,cross_fade,{for,0,255,8,7200}
posteffect,down,trashhold,off
posteffect,down,flip_hor,off
posteffect,up,tile,3
posteffect,up,zoom,200
posteffect,up,tile_size_gen,2
posteffect,up,gen,2,sin,80
posteffect,up,gen,2,freq,30
00:02:00.960,fx_overlay,0-0-$bar,0-100,fade,0

; ---------------------------------------------------------------- drop 2, bars 65-80
; Full groove with the lead: the models over noise, copper bars on the third row.
00:02:02.880,fx_overlay,0-0-$beat,0-100,flash,0
fx_scene_fade,$bar,adds,0
posteffect,up,init
source,down,qz-3d
state,down,model,vexmira.3d
state,down,pos_z,1100
state,down,model_flat,1
state,down,model_dots,1
state,down,rot_xadd,5000
source,up,noise
state,up,pic,noise\colour.tga
fader,addsatur
mixer,cross_fade,90
source,right,copper
state,right,bar_cnt,9
state,right,shade,1
fader2,lumakey
mixer,cross_fade2,120
posteffect,up,emboss,on
posteffect,down,3dsphere,120
fx_overlay,0-$phrase-$phrase,0-70,fft_lines,640-360
; bar 69: a flash transmission on every frame of the fade, then stripes
00:02:10.560,fader,flash
mixer,cross_fade,{for,0,128,16,1920}
posteffect,up,emboss,off
posteffect,up,mosaic,12
posteffect,up,mosaic_type,hor
00:02:12.480,fader,stripe
fader_param,8
mixer,cross_fade,{for,128,255,8,1920}
; bar 73: a spiral wipe to the photos with a coloured outline
00:02:18.240,source,up,picblur
state,up,fire,on
fader,map
mixer,fader_map,5
mixer,fader_outline,on
mixer,fader_outline_r,255
mixer,fader_outline_g,120
mixer,fader_outline_b,0
mixer,cross_fade,{for,0,255,8,7680}
posteffect,up,mosaic,off
posteffect,down,kaleido,80
fader2,lumacut
mixer,cross_fade2,60
; bar 77: alpha layers over the models, then the master cuts
00:02:25.920,source,up,alfapic
state,up,pic1,alfapic\frame.tga
state,up,pic2,alfapic\dots.tga
state,up,x2add,48
state,up,x2addt,1920
state,up,y2add,24
state,up,y2addt,3840
fader,alfa
mixer,cross_fade,255
mixer,fader_outline,off
combo,up,apply,2
00:02:29.760,fader3,dif
source,master,shifter
state,master,shift,on
posteffect,master,init
posteffect,master,nega,on
mixer,cross_fade3,{for,0,160,8,1920}
00:02:31.680,mixer,cross_fade3,{for,160,0,8,1920}

; ---------------------------------------------------------------- outro, bars 81-88
; The groove without clap: warm plasma and the photos, slow generator crossfade.
00:02:33.600,fx_scene_fade,$bar,cross,0
combo,up,apply,def
posteffect,down,init
source,master,<none>
fader3,cross
mixer,cross_fade3,0
source,down,plasma
state,down,plasma1_tx,5000
source,up,picblur
state,up,fire,off
fader,cross
mixer,cross_fade,128
mixer,cross_fade_gen_sin,100
mixer,cross_fade_gen_freq,18
mixer,cross_fade_gen,on
source,right,picslicer
state,right,photo,pictures\dusk.tga
fader2,lumakey
mixer,cross_fade2,100
posteffect,down,gamma,110
posteffect,up,saturation,110
fx_overlay,0-11520-3840,0-60,fft_hex,16-16
00:02:41.280,mixer,cross_fade2,{for,100,0,10,7680}
fader2_param,rgb
; last half of bar 88: the kick drops out, the mix holds still
00:02:48.000,mixer,cross_fade_gen,off
mixer,cross_fade,{for,128,255,16,480}

; ---------------------------------------------------------------- coda, bars 89-96
; Pads alone: curves over the logo layer, fading to half.
00:02:48.960,fx_scene_fade,3840,cross,0
source,down,alfapic
state,down,clear_bg,1
state,down,pic1,alfapic\logo.tga
state,down,roto1,0
source,up,curves
source,right,<none>
fader,lumakey
mixer,cross_fade,140
mixer,cross_fade2,0
posteffect,master,init
posteffect,up,init
posteffect,down,gausian,4
posteffect,down,saturation,70
00:02:56.640,fx_overlay,0-$phrase-0,0-50,fft_osci,640-360-line
mixer,cross_fade,{for,140,60,4,7680}

; ---------------------------------------------------------------- tail, bars 97-100
; The last chord: the picture goes to black as its echoes die away.
00:03:04.320,fx_overlay,0-0-7800,0-100,fade,0
00:03:12.000,end
